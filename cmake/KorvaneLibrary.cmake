# kv_add_library(<target> <component> SOURCES ... [ROOMS <folder> ...] [USES <component> ...]
#                [PRIVATE_HEADERS <file.h> ...]
#                [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [PKG_LIBS ...] DESCRIPTION "...")
#
# One shared library of the suite: versioned soname, alias Korvane::<component>,
# its public headers under include/korvane/<component>,
# its own export set (so that find_package's COMPONENTS can load it alone) and a
# pkg-config file korvane-<component>.pc. USES names the suite's components
# its interface needs; PKG_LIBS are extra public link flags for pkg-config.
#
# ROOMS are the library's subfolders by concern: their .cpp files are sources,
# each is on the include path, and their headers are installed beside the
# others (include/korvane/<component>, no subfolders), so a header's name is
# unique across the rooms.
#
# Public headers are the .h files beside the sources (and in the rooms) except
# the private ones:
# every *_Private.h, and the files named in PRIVATE_HEADERS. Private headers
# serve the library's own sources, its tests and, where a comment says so,
# another library of the suite built in the same tree; they are never
# installed, and no public header may include one. The full list goes to
# <build>/kv-private-headers.txt for the consumer check of scripts/test.sh.
function(kv_add_library target component)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "SOURCES;ROOMS;USES;PRIVATE_HEADERS;PUBLIC_DEPS;PRIVATE_DEPS;PKG_LIBS" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(room IN LISTS ARG_ROOMS)
    if(NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${room})
      message(FATAL_ERROR "kv_add_library(${target}): room ${room} not found")
    endif()
    list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${room})
    file(GLOB room_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${room}/*.cpp)
    list(APPEND ARG_SOURCES ${room_sources})
  endforeach()
  add_library(${target} SHARED ${ARG_SOURCES})
  add_library(Korvane::${component} ALIAS ${target})
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    EXPORT_NAME ${component}
    INSTALL_RPATH "$ORIGIN")
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_include_directories(${target} PUBLIC
    "$<BUILD_INTERFACE:${dirs}>"
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/korvane/${component}>)
  set(uses "")
  set(closure "")
  foreach(dep IN LISTS ARG_USES)
    list(APPEND uses Korvane::${dep})
    get_property(dep_closure GLOBAL PROPERTY KV_CLOSURE_${dep})
    list(APPEND closure ${dep_closure})
  endforeach()
  list(APPEND closure ${component})
  list(REMOVE_DUPLICATES closure)
  set_property(GLOBAL PROPERTY KV_CLOSURE_${component} ${closure})
  target_link_libraries(${target} PUBLIC ${uses} ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  kv_target_warnings(${target})
  set_property(GLOBAL APPEND PROPERTY KV_COMPONENTS ${component})
  set_property(GLOBAL APPEND PROPERTY KV_HEADER_DIRS ${dirs})

  set(headers "")
  set(private_headers "")
  set(header_names "")
  foreach(dir IN LISTS dirs)
    file(GLOB dir_headers CONFIGURE_DEPENDS ${dir}/*.h)
    file(GLOB dir_private_headers CONFIGURE_DEPENDS ${dir}/*_Private.h)
    list(APPEND headers ${dir_headers})
    list(APPEND private_headers ${dir_private_headers})
    foreach(h IN LISTS dir_headers)
      get_filename_component(name ${h} NAME)
      # Installed side by side and included by name: two of one name would
      # hide each other.
      if(name IN_LIST header_names)
        message(FATAL_ERROR "kv_add_library(${target}): header ${name} is in two rooms")
      endif()
      list(APPEND header_names ${name})
    endforeach()
  endforeach()
  foreach(h IN LISTS ARG_PRIVATE_HEADERS)
    # A name that matches no file is a rename that would put the header back
    # among the installed ones.
    set(found "")
    foreach(dir IN LISTS dirs)
      if(EXISTS ${dir}/${h})
        set(found ${dir}/${h})
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "kv_add_library(${target}): private header ${h} not found")
    endif()
    list(APPEND private_headers ${found})
  endforeach()
  list(REMOVE_ITEM headers ${private_headers})
  foreach(h IN LISTS private_headers)
    get_filename_component(name ${h} NAME)
    set_property(GLOBAL APPEND PROPERTY KV_PRIVATE_HEADERS ${component}/${name})
  endforeach()

  if(KV_INSTALL)
    install(TARGETS ${target} EXPORT Korvane_${component}
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component}
      NAMELINK_COMPONENT ${component})
    install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvane/${component}
      COMPONENT ${component})
    install(EXPORT Korvane_${component} NAMESPACE Korvane::
      FILE Korvane-${component}-targets.cmake
      DESTINATION ${KV_CMAKE_DIR} COMPONENT ${component})

    list(TRANSFORM ARG_USES PREPEND "korvane-" OUTPUT_VARIABLE pc_requires)
    list(JOIN pc_requires " " KV_PC_REQUIRES)
    list(JOIN ARG_PKG_LIBS " " KV_PC_LIBS)
    # Relocatable: the prefix is found from the .pc file's own folder.
    file(RELATIVE_PATH KV_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
    string(REGEX REPLACE "/$" "" KV_PC_TO_PREFIX "${KV_PC_TO_PREFIX}")
    set(KV_PC_NAME korvane-${component})
    set(KV_PC_DESCRIPTION "${ARG_DESCRIPTION}")
    set(KV_PC_COMPONENT ${component})
    set(KV_PC_LIBRARY ${target})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/korvane.pc.in
      ${PROJECT_BINARY_DIR}/pkgconfig/korvane-${component}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/korvane-${component}.pc
      DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${component})
  endif()
endfunction()
