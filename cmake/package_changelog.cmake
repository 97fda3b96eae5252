# Included by cpack through package_version.cmake, which sets version and
# commit (from the build stamp), package_name, package_contact and
# package_generated: the Debian changelog of the package, one entry for the
# version being packaged, compressed as Debian keeps it.
string(TIMESTAMP when "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(MAKE_DIRECTORY "${package_generated}")
file(WRITE "${package_generated}/changelog"
     "${package_name} (${version}) stable; urgency=medium\n\n"
     "  * Release ${version}, built from commit ${commit}.\n\n"
     " -- ${package_contact}  ${when}\n")
execute_process(COMMAND gzip -9nf "${package_generated}/changelog" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not compress the package's changelog")
endif()
