#include "qor/inventory/group.hpp"

#include "qor/json/record_impl.hpp"

template struct qor::json::Codec<qor::Group>;
template struct qor::json::Codec<qor::GroupInput>;
