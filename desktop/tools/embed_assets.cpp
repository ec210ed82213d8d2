// Build step: indexes the web client's output folder for embedding.
// Writes a GResource description of every file and a C++ table with the
// SHA-256 hash of each JavaScript file and of each inline script of each HTML
// page, in the form the page policy takes ('sha256-<base64>').
//
//   embed_assets <dist folder> <output folder>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sodium.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kResourcePrefix = "/org/quorvane/app/web";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string policy_hash(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return std::string("'sha256-") + b64 + "'";
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The bodies of <script> elements without a src attribute, byte for byte.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> scripts;
    const std::string folded = lower(html);
    size_t pos = 0;
    while ((pos = folded.find("<script", pos)) != std::string::npos) {
        size_t tag_end = folded.find('>', pos);
        if (tag_end == std::string::npos) break;
        std::string tag = folded.substr(pos, tag_end - pos);
        size_t close = folded.find("</script", tag_end);
        if (close == std::string::npos) break;
        bool external = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos ||
                        tag.find("\nsrc=") != std::string::npos;
        bool data_block = tag.find("application/json") != std::string::npos ||
                          tag.find("application/ld+json") != std::string::npos;
        if (!external && !data_block) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close;
    }
    return scripts;
}

// Replaces a file only when its content changes, so the build does not redo
// the work that depends on it.
bool write_if_changed(const fs::path& path, const std::string& content) {
    if (fs::exists(path) && read_file(path) == content) return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

std::string cpp_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string xml_text(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: embed_assets <dist folder> <output folder>\n";
        return 2;
    }
    if (sodium_init() < 0) return 1;
    const fs::path dist = argv[1];
    const fs::path out = argv[2];
    if (!fs::is_regular_file(dist / "index.html")) {
        std::cerr << "embed_assets: " << (dist / "index.html") << " is missing; build the web client first\n";
        return 1;
    }
    fs::create_directories(out);

    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(dist))
        if (entry.is_regular_file()) paths.push_back(entry.path().lexically_relative(dist).generic_string());
    std::sort(paths.begin(), paths.end());

    std::vector<std::string> script_hashes;
    std::map<std::string, std::vector<std::string>> inline_hashes;
    for (const auto& rel : paths) {
        const std::string ext = lower(fs::path(rel).extension().string());
        if (ext == ".js" || ext == ".mjs") script_hashes.push_back(policy_hash(read_file(dist / rel)));
        if (ext == ".html")
            for (const auto& script : inline_scripts(read_file(dist / rel)))
                inline_hashes["/" + rel].push_back(policy_hash(script));
    }

    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\""
        << kResourcePrefix << "\">\n";
    for (const auto& rel : paths) xml << "    <file compressed=\"true\">" << xml_text(rel) << "</file>\n";
    xml << "  </gresource>\n</gresources>\n";

    std::ostringstream cpp;
    cpp << "// Generated by embed_assets; do not edit.\n#include \"shell/assets.h\"\n\n"
        << "const shell::AssetManifest& embedded_asset_manifest() {\n"
        << "    static const shell::AssetManifest manifest{\n        " << cpp_string(kResourcePrefix) << ",\n        {\n";
    for (const auto& rel : paths) cpp << "            " << cpp_string("/" + rel) << ",\n";
    cpp << "        },\n        {\n";
    for (const auto& h : script_hashes) cpp << "            " << cpp_string(h) << ",\n";
    cpp << "        },\n        {\n";
    for (const auto& [page, hashes] : inline_hashes) {
        cpp << "            {" << cpp_string(page) << ", {";
        for (const auto& h : hashes) cpp << cpp_string(h) << ", ";
        cpp << "}},\n";
    }
    cpp << "        },\n    };\n    return manifest;\n}\n";
    bool written = write_if_changed(out / "assets.gresource.xml", xml.str()) &&
                   write_if_changed(out / "asset_manifest.cpp", cpp.str());
    return written ? 0 : 1;
}
