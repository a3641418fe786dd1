# What a test source must look like to be compiled inside a namespace of its own in a batch
# (see norv_unity_test_target in cmake/unity.cmake). Read by the configure step, which keeps the
# other sources alone, and by the batch writer (cmake/unity_batch.cmake), which refuses a member
# that changed since.

# Sets <out> to an empty string when the source at <path> can be wrapped, or else to why not:
# the wrapper moves everything the source declares into its namespace, so a source that declares
# into std or a library's namespace (a specialisation, a printer found by argument-dependent
# lookup), defines main, declares a name defined elsewhere (`extern char** environ`), or decides
# by the preprocessor what it includes, would change meaning or fail.
function(norv_unity_member_check path out)
  file(READ ${path} text)
  set(why "")
  if(text MATCHES "(^|\n)[ \t]*#[ \t]*(if|ifdef|ifndef|elif|else|define|undef|pragma|line)[^a-z]")
    set(why "it has preprocessor conditionals or macros")
  elseif(text MATCHES "(^|\n)[ \t]*extern[ \t]")
    set(why "it declares a name defined elsewhere (extern)")
  elseif(text MATCHES "(^|\n)[^/\n]*[ \t*&]main[ \t]*\\(")
    set(why "it defines main")
  elseif(text MATCHES "(^|\n)[ \t]*namespace[ \t\n]+(::)?(std|testing|fmt|nlohmann|boost|CLI|pcre2|icu)[ \t\n]*(\\{|::)")
    set(why "it opens a library's namespace")
  elseif(text MATCHES "(PrintTo|operator[ \t]*<<)[ \t\n]*\\(")
    set(why "it defines a printer that argument-dependent lookup must find")
  endif()
  # Inside the wrapper, each namespace the member opens is a copy nested in the one before it,
  # and the copy is found before the real namespace's names: a function or type named like one
  # of those namespaces (`search` in norv::search) would be taken for the copy.
  if(NOT why)
    string(REGEX MATCHALL "(^|\n)namespace[ \t]+[A-Za-z_][A-Za-z0-9_:]*[ \t]*\\{" opened "${text}")
    string(REGEX REPLACE "(^|\n)namespace[ \t]+[A-Za-z0-9_:]*[ \t]*\\{" "\n" code "${text}")
    foreach(o ${opened})
      string(REGEX REPLACE "^\n?namespace[ \t]+([A-Za-z0-9_:]+)[ \t]*\\{$" "\\1" full "${o}")
      string(REPLACE "::" ";" parts "${full}")
      foreach(p ${parts})
        if(NOT why AND code MATCHES "[^A-Za-z0-9_:.>]${p}[ \t]*[(<{]")
          set(why "something in it is named like its namespace `${p}`")
        endif()
      endforeach()
    endforeach()
  endif()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()
