#include "qor/inventory/key_deployment.hpp"

#include "qor/json/record_impl.hpp"

template struct qor::json::Codec<qor::KeyDeployment>;
template struct qor::json::Codec<qor::DeploymentRecord>;
