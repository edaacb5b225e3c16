#include "qor/transfer/transfer_records.hpp"

#include "qor/json/record_impl.hpp"

template struct qor::json::Codec<qor::TransferState>;
template struct qor::json::Codec<qor::TransferInfo>;
template struct qor::json::Codec<qor::TransferGroup>;
template struct qor::json::Codec<qor::TransfersChanged>;
template struct qor::json::Codec<qor::TransferRequest>;
template struct qor::json::Codec<qor::TransferOptions>;
template struct qor::json::Codec<qor::Bookmark>;
template struct qor::json::Codec<std::vector<qor::TransferInfo>>;
template struct qor::json::Codec<std::vector<qor::TransferRequest>>;
template struct qor::json::Codec<std::vector<qor::Bookmark>>;
