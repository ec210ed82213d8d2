/*
 * Serves a string as a GInputStream subclass and returns its pages to the system once they have
 * been read. releasing_input_stream creates the object and then hands it the body, which close or
 * finalize deletes. Each read copies bytes out, advances `offset` and lets release_read_pages
 * decide whether enough has gathered. The order released <= offset <= body size holds throughout.
 */
#include "shell/releasing_stream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace shell {

namespace {

// Released in steps of this much, in whole pages inside the body.
constexpr gsize kReleaseStep = gsize{4} << 20;

// GObject allocates this struct without running C++ constructors, so the body is held by pointer
// and releasing_stream_init sets the fields.
struct ReleasingStream {
    GInputStream parent;
    std::string* body;
    gsize offset;
    gsize released;  // bytes from the start whose pages are given back
};

struct ReleasingStreamClass {
    GInputStreamClass parent_class;
};

GType releasing_stream_get_type();
G_DEFINE_TYPE(ReleasingStream, releasing_stream, G_TYPE_INPUT_STREAM)

ReleasingStream* as_stream(GInputStream* stream) {
    return G_TYPE_CHECK_INSTANCE_CAST(stream, releasing_stream_get_type(), ReleasingStream);
}

void release_read_pages(ReleasingStream* self) {
    // Waiting for 4 MiB saves a system call per read; a smaller body stays whole until close or
    // finalize.
    if (self->offset - self->released < kReleaseStep) return;
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<std::uintptr_t>(self->body->data());
    // Only pages wholly inside what was read: the allocator's own bytes around the body stay.
    const std::uintptr_t from = (base + self->released + page - 1) / page * page;
    // The start rounds up and the end down. With 4096-byte pages, a body 100 bytes into a page and
    // 4194304 bytes read, the range runs from 4096 to 4194304: 1023 pages.
    const std::uintptr_t to = (base + self->offset) / page * page;
    // Released pages may read back as zeros, so nothing before `offset` may be read again.
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    self->released = self->offset;
}

gssize releasing_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
    ReleasingStream* self = as_stream(stream);
    // After close, a read reports the end of the stream, as it does once the body is used up.
    if (!self->body) return 0;
    const gsize n = std::min(count, self->body->size() - self->offset);
    std::memcpy(buffer, self->body->data() + self->offset, n);
    self->offset += n;
    release_read_pages(self);
    return static_cast<gssize>(n);
}

gboolean releasing_stream_close(GInputStream* stream, GCancellable*, GError**) {
    ReleasingStream* self = as_stream(stream);
    delete self->body;
    // finalize deletes the pointer too, which does nothing once it is null.
    self->body = nullptr;
    return TRUE;
}

void releasing_stream_finalize(GObject* object) {
    delete as_stream(G_INPUT_STREAM(object))->body;
    G_OBJECT_CLASS(releasing_stream_parent_class)->finalize(object);
}

void releasing_stream_class_init(ReleasingStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = releasing_stream_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = releasing_stream_read;
    G_INPUT_STREAM_CLASS(klass)->close_fn = releasing_stream_close;
}

void releasing_stream_init(ReleasingStream* self) {
    self->body = nullptr;
    self->offset = 0;
    self->released = 0;
}

}  // namespace

GInputStream* releasing_input_stream(std::string body) {
    auto* stream = static_cast<ReleasingStream*>(g_object_new(releasing_stream_get_type(), nullptr));
    stream->body = new std::string(std::move(body));
    return G_INPUT_STREAM(stream);
}

gsize releasing_input_stream_released(GInputStream* stream) {
    return as_stream(stream)->released;
}

}  // namespace shell
