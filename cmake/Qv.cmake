# Shared settings for our own targets.
function(qv_target_defaults target)
  target_compile_options(${target} PRIVATE ${QV_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# Shared libraries resolve every symbol at link time, except where clang's sanitizers leave their
# runtime to the program that loads the library.
set(QV_NO_UNDEFINED -Wl,--no-undefined)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (QV_SANITIZE OR QV_FUZZ))
  set(QV_NO_UNDEFINED "")
endif()

# Sources of one folder, found again whenever a file is added.
function(qv_glob out folder)
  file(GLOB found CONFIGURE_DEPENDS ${folder}/*.cpp)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The pinned root digest: 40 hexadecimal digits, upper-cased here so the code compares exact texts.
# Left empty, the build pins the test PKI's root, which makes it unfit for deployment.
function(qv_pinned_root_digest out)
  set(digest "${QV_MAKER_ROOT_DIGEST}")
  if(digest STREQUAL "")
    file(SHA1 "${PROJECT_SOURCE_DIR}/tests/fixtures/pki/root.cer" digest)
    message(WARNING "QV_MAKER_ROOT_DIGEST is empty: this build trusts the test PKI's root "
                    "(tests/fixtures/pki/root.cer) and is not for deployment. Set "
                    "-DQV_MAKER_ROOT_DIGEST=<SHA-1 of the maker's root certificate> for a deployment build.")
  endif()
  string(TOUPPER "${digest}" digest)
  string(LENGTH "${digest}" length)
  if(NOT length EQUAL 40 OR NOT digest MATCHES "^[0-9A-F]+$")
    message(FATAL_ERROR "QV_MAKER_ROOT_DIGEST must be the SHA-1 of the maker's root certificate as 40 "
                        "hexadecimal digits; got \"${QV_MAKER_ROOT_DIGEST}\".")
  endif()
  set(${out} "${digest}" PARENT_SCOPE)
endfunction()
qv_pinned_root_digest(QV_PINNED_ROOT_DIGEST)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/fixtures/pki/root.cer")
