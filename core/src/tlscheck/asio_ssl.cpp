// Asio's TLS code that is not a template, compiled once beside its one user
// when the build asks for it (QOR_ASIO_SEPARATE).
#if defined(ASIO_SEPARATE_COMPILATION)
#include <asio/ssl/impl/src.hpp>
#endif
