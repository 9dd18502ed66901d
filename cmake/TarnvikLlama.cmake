# llama.cpp as imported targets, from the per-user prefix that scripts/llama.sh fills:
#   llama::ggml    ggml and ggml-base (the CPU backend variants are loaded at run time)
#   llama::llama   libllama
#   llama::mtmd    the multimodal library and its helpers
#   llama::common  llama.cpp's common library (its parameter fit and Jinja chat templates)
# -DTARNVIK_LLAMA_PREFIX=... picks another prefix; the default is the script's.

file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/llama.lock _llama_tag_line REGEX "^LLAMA_RELEASE_TAG=")
string(REGEX REPLACE "^LLAMA_RELEASE_TAG=" "" _llama_tag "${_llama_tag_line}")

if(DEFINED ENV{TARNVIK_LLAMA_PREFIX} AND NOT "$ENV{TARNVIK_LLAMA_PREFIX}" STREQUAL "")
  set(_llama_default_prefix "$ENV{TARNVIK_LLAMA_PREFIX}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_llama_default_prefix "$ENV{XDG_CACHE_HOME}/tarnvik/llama-${_llama_tag}")
else()
  set(_llama_default_prefix "$ENV{HOME}/.cache/tarnvik/llama-${_llama_tag}")
endif()
set(TARNVIK_LLAMA_PREFIX "${_llama_default_prefix}" CACHE PATH "Prefix holding the llama.cpp build")

set(_llama_stamp "${TARNVIK_LLAMA_PREFIX}/.tarnvik-llama-stamp")
if(NOT EXISTS "${_llama_stamp}" OR NOT EXISTS "${TARNVIK_LLAMA_PREFIX}/include/llama.h")
  message(FATAL_ERROR
    "llama.cpp is not installed in ${TARNVIK_LLAMA_PREFIX}.\n"
    "Run scripts/llama.sh (make deps does) or point -DTARNVIK_LLAMA_PREFIX at an install it made.")
endif()
# An install made by an older recipe lacks parts this tree uses (the Jinja chat headers).
file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/llama.lock _llama_recipe_line REGEX "^LLAMA_BUILD_RECIPE=")
string(REGEX REPLACE "^LLAMA_BUILD_RECIPE=" "" _llama_recipe "${_llama_recipe_line}")
file(READ "${_llama_stamp}" _llama_stamp_text)
if(NOT _llama_stamp_text MATCHES " recipe=${_llama_recipe} ")
  message(FATAL_ERROR
    "llama.cpp in ${TARNVIK_LLAMA_PREFIX} was built by another recipe than scripts/llama.lock's "
    "(recipe=${_llama_recipe}).\nRun scripts/llama.sh (make deps does) to rebuild it.")
endif()
# A rebuilt prefix reconfigures the tree.
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_llama_stamp}")

set(TARNVIK_LLAMA_LIB_DIR "${TARNVIK_LLAMA_PREFIX}/lib")
set(_llama_inc "${TARNVIK_LLAMA_PREFIX}/include")

function(_tarnvik_llama_shared target file)
  if(NOT EXISTS "${TARNVIK_LLAMA_LIB_DIR}/${file}")
    message(FATAL_ERROR "llama.cpp install in ${TARNVIK_LLAMA_PREFIX} lacks ${file}; run scripts/llama.sh again")
  endif()
  add_library(${target} SHARED IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${TARNVIK_LLAMA_LIB_DIR}/${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${_llama_inc}"
    # The headers are a third party's: no warnings of ours apply to them.
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_llama_inc}")
endfunction()

if(NOT TARGET llama::ggml)
  _tarnvik_llama_shared(llama::ggml_base libggml-base.so)
  _tarnvik_llama_shared(llama::ggml libggml.so)
  set_property(TARGET llama::ggml APPEND PROPERTY INTERFACE_LINK_LIBRARIES llama::ggml_base)
  # Where the CPU backend variants are; the runtime loads them from here and nowhere else.
  set_property(TARGET llama::ggml APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS
    TARNVIK_LLAMA_BACKEND_DIR="${TARNVIK_LLAMA_LIB_DIR}")

  _tarnvik_llama_shared(llama::llama libllama.so)
  set_property(TARGET llama::llama APPEND PROPERTY INTERFACE_LINK_LIBRARIES llama::ggml)

  _tarnvik_llama_shared(llama::mtmd libmtmd.so)
  set_property(TARGET llama::mtmd APPEND PROPERTY INTERFACE_LINK_LIBRARIES llama::llama)

  foreach(_a libllama-common.a libllama-common-base.a)
    if(NOT EXISTS "${TARNVIK_LLAMA_LIB_DIR}/${_a}")
      message(FATAL_ERROR "llama.cpp install in ${TARNVIK_LLAMA_PREFIX} lacks ${_a}; run scripts/llama.sh again")
    endif()
  endforeach()
  add_library(llama::common_base STATIC IMPORTED GLOBAL)
  set_target_properties(llama::common_base PROPERTIES
    IMPORTED_LOCATION "${TARNVIK_LLAMA_LIB_DIR}/libllama-common-base.a")
  # A static archive: a program takes only the members it uses. Its headers are included
  # as "common/fit.h", so their plain names (log.h, json.h) shadow nobody's.
  add_library(llama::common STATIC IMPORTED GLOBAL)
  set_target_properties(llama::common PROPERTIES
    IMPORTED_LOCATION "${TARNVIK_LLAMA_LIB_DIR}/libllama-common.a"
    INTERFACE_LINK_LIBRARIES "llama::common_base;llama::llama")
endif()
