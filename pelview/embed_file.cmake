# Writes OUTPUT, a C++ source that holds the bytes of INPUT as the array
# NAME, ending in a zero byte, and their count (without that zero byte) as
# NAMESize: the review page's own files and the converter module go into
# the program this way, so that it reads no file of its own when it runs.
#
#   cmake -DNAME=kPageHtml -DINPUT=page/review.html -DOUTPUT=page_html.cpp -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line.
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}"
     "// ${INPUT}, embedded at build time by embed_file.cmake.\n"
     "extern const unsigned char ${NAME}[];\n"
     "extern const unsigned long ${NAME}Size;\n"
     "const unsigned char ${NAME}[] = {\n${bytes}0};\n"
     "const unsigned long ${NAME}Size = ${size};\n")
