# Script mode: writes a program's manifest (IN, configured into OUT) with
# the build's version from build_stamp.h (STAMP) as its assembly version,
# four whole numbers ("2026.12.17.3"), and IDENTITY and DESCRIPTION.
file(STRINGS ${STAMP} line REGEX "OSTREL_FILE_VERSION")
string(REGEX REPLACE ".*OSTREL_FILE_VERSION +" "" numbers "${line}")
string(REPLACE "," "." version "${numbers}")
set(identity ${IDENTITY})
set(description ${DESCRIPTION})
configure_file(${IN} ${OUT} @ONLY)
