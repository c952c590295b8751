# Writes OUT, a C++ file that holds the page, its script and its style sheet as strings
# (the server answers from memory, never from the file system).
set(names PAGE_HTML PAGE_JS PAGE_CSS)
set(files index.html live.js live.css)
set(text "// Made at build time from src/web/page/: the browser view's page, script and style.\n#include \"web/routes.h\"\n\nnamespace web {\n")
foreach(i RANGE 2)
  list(GET names ${i} name)
  list(GET files ${i} file)
  file(READ ${DIR}/${file} body)
  string(APPEND text "const char ${name}[] = R\"kvbpage(${body})kvbpage\";\n")
endforeach()
string(APPEND text "} // namespace web\n")
file(WRITE ${OUT} "${text}")
