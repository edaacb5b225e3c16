#include "qor/inventory/host.hpp"

#include "qor/json/record_impl.hpp"

template struct qor::json::Codec<qor::Host>;
template struct qor::json::Codec<qor::EffectiveHost>;
template struct qor::json::Codec<qor::Tree>;
