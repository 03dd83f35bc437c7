# The comparison window, with the desktop program only.
if(VORMETA_BUILD_GUI)
  add_library(vormeta_compare_window STATIC frm_compara.cpp)
  set_target_properties(vormeta_compare_window PROPERTIES AUTOMOC ON)
  target_include_directories(vormeta_compare_window PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(vormeta_compare_window PUBLIC Qt6::Widgets vormeta_engine vormeta_viewer)
endif()
