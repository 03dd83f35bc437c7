#pragma once

#include <memory>

#include "server_admin.h"

// modGlobal: the program's globals.
namespace vormeta::mod_global {

// The connected server, set by the successful login and never cleared: the
// login window's unloading disconnects it and leaves the reference in place.
extern std::shared_ptr<server_admin::SQLServer> ServerConnection;

}  // namespace vormeta::mod_global
