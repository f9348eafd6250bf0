# Writes the page's service worker (sw.js) into the site: its version is a digest of every file of
# the site, so that any change to the page is a new cache for the browsers that kept the old one.
#   cmake -DSOURCE=web/sw.js -DSITE=build/web/site -DFILES="a;b;..." -P make-service-worker.cmake
set(digests "")
set(list "")
foreach(file IN LISTS FILES)
  file(SHA256 ${SITE}/${file} digest)
  string(APPEND digests "${file} ${digest}\n")
  string(APPEND list "'${file}', ")
endforeach()
string(SHA256 VERSION "${digests}")
string(SUBSTRING ${VERSION} 0 16 VERSION)
string(REGEX REPLACE ", $" "" FILES "${list}")
configure_file(${SOURCE} ${SITE}/sw.js @ONLY)
