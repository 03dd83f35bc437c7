# modGlobal and the login and main windows, with the desktop program only.
if(VORMETA_BUILD_GUI)
  add_library(vormeta_server_windows STATIC
    mod_global.cpp
    frm_sql_servers_login.cpp
    frm_sql_script.cpp)
  set_target_properties(vormeta_server_windows PROPERTIES AUTOMOC ON)
  target_include_directories(vormeta_server_windows PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(vormeta_server_windows PUBLIC
    Qt6::Widgets vormeta_server_admin vormeta_compare_window vormeta_update vormeta_viewer)
endif()
