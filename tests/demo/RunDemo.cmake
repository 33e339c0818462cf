# Runs nimbal-demo once and checks its exit code and files. A written run also draws its scene
# again in a new factory from the cache it saved, and must get the same picture.
#   EXPECT=written: the picture "out.d/picture" gets "out.d/picture.png" beside it, not "out.png".
#   EXPECT=failure: a picture in a missing folder fails the run (exit 1) and the demo prints what
#                   was collected.
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER}/out.d)
if(EXPECT STREQUAL "written")
  set(picture ${FOLDER}/out.d/picture)
else()
  set(picture ${FOLDER}/missing/picture.bmp)
endif()
execute_process(COMMAND ${DEMO} ${picture} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(report "exit ${status}\n--- stdout\n${out}--- stderr\n${err}")

if(EXPECT STREQUAL "written")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the demo failed:\n${report}")
  endif()
  if(NOT EXISTS ${picture} OR NOT EXISTS ${FOLDER}/out.d/picture.png OR EXISTS ${FOLDER}/out.png)
    file(GLOB_RECURSE written RELATIVE ${FOLDER} ${FOLDER}/*)
    message(FATAL_ERROR "expected out.d/picture and out.d/picture.png, the demo wrote: ${written}\n${report}")
  endif()
  # The ray-tracing materials of the scene's instances, with their main uniforms.
  foreach(expected "ray-tracing materials of the scene's" "CBXBasicMaterial (" "): emissive ("
                   "read into a new factory: the picture is the same")
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the demo did not print \"${expected}\":\n${report}")
    endif()
  endforeach()
else()
  if(NOT status EQUAL 1)
    message(FATAL_ERROR "the demo did not exit with 1:\n${report}")
  endif()
  foreach(expected "could not write ${picture}" "driver-creation log:" "debug log:" "graphics system warnings:")
    string(FIND "${err}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the demo did not print \"${expected}\":\n${report}")
    endif()
  endforeach()
endif()
