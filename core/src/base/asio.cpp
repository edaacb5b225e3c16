// Asio's own code that is not a template, compiled once here when the build
// asks for it (QOR_ASIO_SEPARATE); header-only, every file that includes
// Asio compiles what it uses of it.
#if defined(ASIO_SEPARATE_COMPILATION)
#include <asio/impl/src.hpp>
#endif
