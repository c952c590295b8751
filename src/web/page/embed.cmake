# Writes OUT, a C++ file that holds the pages, their scripts and their style sheets as strings
# (the servers answer from memory, never from the file system): the station's view and the line
# server's.
set(names PAGE_HTML PAGE_JS PAGE_CSS LINE_HTML LINE_JS LINE_CSS SPC_JS)
set(files index.html live.js live.css line.html line.js line.css spc.js)
set(text "// Made at build time from src/web/page/: the browser views' pages, scripts and styles.\n#include \"web/routes.h\"\n\nnamespace web {\n")
foreach(i RANGE 6)
  list(GET names ${i} name)
  list(GET files ${i} file)
  file(READ ${DIR}/${file} body)
  string(APPEND text "const char ${name}[] = R\"kvbpage(${body})kvbpage\";\n")
endforeach()
string(APPEND text "} // namespace web\n")
file(WRITE ${OUT} "${text}")
