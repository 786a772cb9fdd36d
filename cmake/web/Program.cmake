# handset.js, the web form's program, for node: the machine's files as its
# own (NODERAWFS), the modules loaded as side modules by dlopen (MAIN_MODULE),
# the loop's waits handed back to node's event loop (ASYNCIFY, sleep.js), the
# transport node's fetch (fetch_transport.js, which comes with sim_web).
# Compiled synchronously: node's global fetch would otherwise be taken for
# the loader's own. Beside it,
# `handset`, a script that runs it under node, so what runs the desktop
# program (tools/demo, the tests) runs this one the same way.
set(web_libraries ${PROJECT_SOURCE_DIR}/sim/core/sleep.js ${PROJECT_SOURCE_DIR}/sim/core/node.js)
set(web_pre_js ${PROJECT_SOURCE_DIR}/cmake/web/node_pre.js)
set_target_properties(handset PROPERTIES OUTPUT_NAME handset SUFFIX ".js"
                      LINK_DEPENDS "${web_libraries};${web_pre_js}")
target_link_options(handset PRIVATE
  -sMAIN_MODULE=2
  -sNODERAWFS=1
  -sENVIRONMENT=node
  -sASYNCIFY
  "-sASYNCIFY_IMPORTS=[\"handset_sleep\"]"
  -sASYNCIFY_STACK_SIZE=65536
  -sWASM_ASYNC_COMPILATION=0
  -sALLOW_MEMORY_GROWTH=1
  -sEXIT_RUNTIME=1
  -sTOTAL_STACK=1048576
  "SHELL:--pre-js ${web_pre_js}")
foreach(library IN LISTS web_libraries)
  target_link_options(handset PRIVATE "SHELL:--js-library ${library}")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/web/handset.in ${CMAKE_CURRENT_BINARY_DIR}/handset
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE @ONLY)
# The command line and the trace reader catch what CLI11 and nlohmann-json
# throw; emcc leaves exceptions out unless asked. Only their code is built for
# them: a call made where one may pass through goes by a function pointer,
# which every JavaScript function it reaches would then need a signature for.
target_compile_options(sim_cli PRIVATE -fexceptions)
target_compile_options(sim_tracetool PRIVATE -fexceptions)
target_link_options(handset PRIVATE -fexceptions)

