# Read by ctest after the discovered whole-binary tests are added. A fresh clone has no timings
# yet, and ctest would start these longest tests last, so that the run waits on them at its end:
# a cost makes it start them first.
set(norv_slow_tests "^(Slices/SheetCorpus\\.|Slices/SheetOracleCorpus\\.|Slices/SheetOracleThirdCorpus\\.|Formats/SheetCorpusAgainstLibreOffice\\.|SheetProducers|Seeds/SyncSoak\\.|SyncSoakFound\\.|SyncStart\\.|SyncConverge\\.|SyncNames\\.|SyncVersions\\.|ServiceRoad\\.|IndexCommand\\.Concurrent|IndexAfterPropertyEdits\\.|RenderCommand\\.DocumentLoadsInBrowser|Publish\\.PushedSitesLoadInABrowser)")
foreach(t IN LISTS norv_e2e_tests_TESTS)
  if(t MATCHES "${norv_slow_tests}")
    set_tests_properties("${t}" PROPERTIES COST 500)
  endif()
endforeach()
