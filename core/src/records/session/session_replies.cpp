#include "qor/session/session_replies.hpp"

#include "qor/json/record_impl.hpp"

template struct qor::json::Codec<qor::SkippedSend>;
template struct qor::json::Codec<qor::SendReport>;
template struct qor::json::Codec<qor::ShellIntegrationInfo>;
