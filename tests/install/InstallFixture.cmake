# Prepares what the install tests look at, afresh on every run (ctest fixtures):
#   cmake -DMODE=stage -DBUILD_DIR=<build> -DOUT=<dir> -P InstallFixture.cmake
#       `cmake --install` with the prefix /usr, staged below <dir> through DESTDIR
#   cmake -DMODE=package -DBUILD_DIR=<build> -DOUT=<dir> -DCPACK=<cpack> -P InstallFixture.cmake
#       the Debian package, made by cpack in <dir>
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
if(MODE STREQUAL "stage")
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${OUT}
                ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
        COMMAND_ERROR_IS_FATAL ANY)
elseif(MODE STREQUAL "package")
    execute_process(
        COMMAND ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${OUT}
        COMMAND_ERROR_IS_FATAL ANY)
else()
    message(FATAL_ERROR "MODE must be stage or package")
endif()
