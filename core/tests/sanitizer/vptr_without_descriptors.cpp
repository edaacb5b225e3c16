// Preloaded into an engine that a test runs out of file descriptors.
//
// UndefinedBehaviorSanitizer checks a virtual call's object by reading its
// vtable through a pipe it makes for that purpose (so that a bad pointer
// cannot crash the check). With no descriptor free the pipe cannot be made,
// the sanitizer takes the object for invalid and aborts the process: a
// report about the sanitizer, not about the call.
//
// So the handler makes that pipe itself first and hands it to the
// sanitizer's own call to pipe(), which this file also stands in front of.
// The descriptors are held from the moment they are made until the
// sanitizer takes them: a pipe made and closed to see whether one can be
// made would leave them free for the engine's other threads, which at the
// limit take them at once. When no pipe can be made the check is passed
// over; every check that can read the object runs as it would without
// this file.

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using Handler = void (*)(void*, void*, void*);

Handler next_handler() {
  static const Handler next = reinterpret_cast<Handler>(dlsym(RTLD_NEXT, "__ubsan_handle_dynamic_type_cache_miss_abort"));
  return next;
}

// The pipe this thread's check made and the sanitizer has not taken yet.
thread_local int* held_pipe = nullptr;

int make_pipe(int fds[2]) { return static_cast<int>(::syscall(SYS_pipe2, fds, 0)); }

}  // namespace

extern "C" int pipe(int fds[2]) {
  if (int* held = held_pipe) {
    held_pipe = nullptr;
    fds[0] = held[0];
    fds[1] = held[1];
    return 0;
  }
  return make_pipe(fds);
}

extern "C" void __ubsan_handle_dynamic_type_cache_miss_abort(void* data, void* pointer, void* hash) {
  Handler next = next_handler();
  if (!next) return;
  int made[2];
  if (make_pipe(made) != 0) return;
  held_pipe = made;
  next(data, pointer, hash);
  // The sanitizer closes the pipe it took; one it did not need is closed here.
  if (held_pipe) {
    held_pipe = nullptr;
    ::close(made[0]);
    ::close(made[1]);
  }
}
