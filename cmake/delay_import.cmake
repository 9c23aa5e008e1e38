# Makes a delay-load import library for one of Windows' own DLLs, exporting
# what the ordinary import library exports, so that the exe binds to the DLL
# at the first call instead of at load time.
#   cmake -DNM=... -DDLLTOOL=... -DIMPORT_LIB=libx.a -DDLL=x.dll -DOUTPUT=libx.a -P delay_import.cmake
execute_process(COMMAND ${NM} -g --defined-only ${IMPORT_LIB}
  OUTPUT_VARIABLE symbols ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z0-9_@]+" functions "${symbols}")
set(def "LIBRARY ${DLL}\nEXPORTS\n")
foreach(entry ${functions})
  string(REGEX REPLACE "^[0-9a-f]+ T " "" name "${entry}")
  string(APPEND def "${name}\n")
endforeach()
file(WRITE ${OUTPUT}.def "${def}")
# dlltool names its symbols after the output's path: run where the output
# goes, with bare names, so that no build folder reaches the exe.
get_filename_component(folder ${OUTPUT} DIRECTORY)
get_filename_component(name ${OUTPUT} NAME)
execute_process(COMMAND ${DLLTOOL} --input-def ${name}.def --dllname ${DLL}
  --output-delaylib ${name} WORKING_DIRECTORY ${folder} COMMAND_ERROR_IS_FATAL ANY)
