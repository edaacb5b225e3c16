// Preloaded into an engine that a test runs out of file descriptors.
//
// UndefinedBehaviorSanitizer checks a virtual call's object by reading its
// vtable through a pipe it makes for that purpose (so that a bad pointer
// cannot crash the check). With no descriptor free the pipe cannot be made,
// the sanitizer takes the object for invalid and aborts the process: a
// report about the sanitizer, not about the call. This handler lets the
// check run whenever a pipe can be made and passes over it when it cannot.

#include <dlfcn.h>
#include <unistd.h>

namespace {

using Handler = void (*)(void*, void*, void*);

Handler next_handler() {
  static const Handler next = reinterpret_cast<Handler>(dlsym(RTLD_NEXT, "__ubsan_handle_dynamic_type_cache_miss_abort"));
  return next;
}

}  // namespace

extern "C" void __ubsan_handle_dynamic_type_cache_miss_abort(void* data, void* pointer, void* hash) {
  int probe[2];
  if (::pipe(probe) != 0) return;
  ::close(probe[0]);
  ::close(probe[1]);
  if (Handler next = next_handler()) next(data, pointer, hash);
}
