#include "mod_global.h"

namespace vormeta::mod_global {

std::shared_ptr<server_admin::SQLServer> ServerConnection;

}  // namespace vormeta::mod_global
