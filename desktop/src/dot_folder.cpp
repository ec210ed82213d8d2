/*
 * Builds the paths of the agent files from the home directory, each lookup passing on the error of
 * the one before, and installs the scripts there. install_agent_scripts first makes the folder,
 * then has each script written to a temporary file and renamed into place.
 */
#include "dot_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "secret_token.h"
#include "shell/home_dir.h"
#include "shell/sys_error.h"

DotPath home_dir_path() {
    const shell::HomeLookup home = shell::home_dir();
    if (home.ok()) return {home.path, {}};
    if (home.errnum != 0) return {{}, shell::os_error_text(home.errnum)};
    return {{}, "the home directory is unknown"};
}

DotPath dot_folder_path() {
    DotPath home = home_dir_path();
    if (!home.ok()) return {{}, "no home dir: " + home.error};
    return {home.path / ".quorvane", {}};
}

DotPath agent_credentials_path() {
    DotPath folder = dot_folder_path();
    if (!folder.ok()) return folder;
    return {folder.path / "agent.prod.json", {}};
}

int create_dir_all(const std::filesystem::path& folder) {
    auto make = [&] {
        if (::mkdir(folder.c_str(), 0777) == 0) return 0;
        int err = errno;
        struct stat st {};
        // An existing entry is a success only if it is a folder or a link to one.
        if (err == EEXIST) return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : EEXIST;
        return err;
    };
    int err = make();
    if (err != ENOENT) return err;
    std::filesystem::path parent = folder.parent_path();
    // An empty parent or one equal to the folder leaves nothing to create, so the climb stops with
    // ENOENT.
    if (parent.empty() || parent == folder) return err;
    if (int parent_err = create_dir_all(parent)) return parent_err;
    return make();
}

int replace_file_atomically(const std::filesystem::path& target, std::string_view content, mode_t mode) {
    std::string error;
    auto suffix = new_secret_token(error);
    if (!suffix) return EIO;
    std::filesystem::path temp = target;
    // "qv.mjs" becomes ".qv.mjs.", up to 12 token characters and ".tmp". Staying in the target's
    // folder keeps both names on one file system, which rename needs.
    temp.replace_filename("." + target.filename().string() + "." + suffix->substr(0, 12) + ".tmp");

    // O_EXCL refuses a name already present, links included, and 0600 keeps the file private until
    // fchmod sets the wanted mode.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return err;
    };
    // Set the exact mode whatever the umask says.
    if (::fchmod(fd, mode) != 0) return fail(errno);
    // write may accept only part of the bytes, so the loop goes on from `done`.
    for (std::size_t done = 0; done < content.size();) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so that a crash does not leave the target's name on unwritten
    // data.
    if (::fsync(fd) != 0) return fail(errno);
    // `fail` is not used from here on, as it would close the descriptor a second time.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return err;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return err;
    }
    return 0;
}

void install_agent_scripts(const AgentScripts& scripts) {
    DotPath folder = dot_folder_path();
    if (!folder.ok()) return;
    if (create_dir_all(folder.path) != 0) return;
    // Results are ignored on purpose: a failure with one script does not keep the other from being
    // installed.
    replace_file_atomically(folder.path / "qv.mjs", scripts.qv_mjs, 0755);
    replace_file_atomically(folder.path / "qv-mcp.mjs", scripts.qv_mcp_mjs, 0755);
}
