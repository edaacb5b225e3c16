#include "qor/json/record_impl.hpp"

namespace qor::json {

template struct Codec<bool>;
template struct Codec<std::int32_t>;
template struct Codec<std::int64_t>;
template struct Codec<std::uint16_t>;
template struct Codec<std::uint32_t>;
template struct Codec<std::uint64_t>;
template struct Codec<float>;
template struct Codec<double>;
template struct Codec<std::string>;
template struct Codec<SecretBuffer>;
template struct Codec<Uuid>;
template struct Codec<Value>;

}  // namespace qor::json
