# Writes OUT, a C++ file that holds the report's page, script and style sheet as strings (the
# report is made from memory, never from files beside the program).
set(names REPORT_HTML REPORT_JS REPORT_CSS)
set(files report.html report.js report.css)
set(text "// Made at build time from src/records/page/: the report's page, script and style.\n\nnamespace records {\n")
foreach(i RANGE 2)
  list(GET names ${i} name)
  list(GET files ${i} file)
  file(READ ${DIR}/${file} body)
  string(APPEND text "extern const char ${name}[];\nconst char ${name}[] = R\"kvbpage(${body})kvbpage\";\n")
endforeach()
string(APPEND text "} // namespace records\n")
file(WRITE ${OUT} "${text}")
