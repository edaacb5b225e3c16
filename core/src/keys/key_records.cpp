#include "qor/keys/key_records.hpp"

#include "qor/json/record_impl.hpp"

template struct qor::json::Codec<qor::GenerateKeyInput>;
