# Unity builds (NORV_UNITY=ON): the sources of each library are compiled a few at a time as one
# object. With the precompiled headers the parse is mostly gone; what each object still pays is
# the code generation of the inline templates it uses (fmt, nlohmann-json, the standard library),
# which the sources of a batch then share. It is off by default: a batch is a heavy object, and a
# touched source rebuilds its whole batch.
option(NORV_UNITY "compile the sources of each library in batches" OFF)
set(NORV_UNITY_BATCH 8 CACHE STRING "sources per batch of a unity build")

# Sources that stay objects of their own (paths relative to the source folder, regular
# expressions): the network code, whose Boost.Asio/Beast templates make each of them a heavy
# object already, and the few sources whose file-local names clash with another source's.
set(NORV_UNITY_ALONE
  "proto/(ws|tls|blobhost)\\.cpp"
  "pages/agent/.*"
  "tests/fakes/.*"
  "cli/app/cli\\.cpp"
  # Helpers of the same name and signature as a neighbour's, or names brought into the
  # namespace that a neighbour uses for something else.
  "core/bases/(lexer|methods)\\.cpp"
  "core/canvas/ops_(place|update)\\.cpp"
  "core/parse/html_note\\.cpp"
  "core/sheet/ooxml\\.cpp"
  "core/time/civil\\.cpp"
  "core/vault/(guarded_write|moves)\\.cpp"
  "pages/publish/templating\\.cpp"
  "cli/app/service_sync\\.cpp"
  "cli/commands/(note_new|publish_push|sheet)\\.cpp"
)

# The batches are made per folder, each folder's sources split into batches of at most
# NORV_UNITY_BATCH of about equal size: a source added, removed or kept alone changes the batches
# of its own folder only, so it neither shifts the others (their compiled objects stay in the
# compiler cache) nor brings sources of unrelated folders, and their file-local names, together.
function(norv_unity_target t)
  get_target_property(srcs ${t} SOURCES)
  get_target_property(dir ${t} SOURCE_DIR)
  set(folders)
  foreach(src ${srcs})
    if(src MATCHES "^\\$<" OR NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    if(IS_ABSOLUTE ${src})
      set(path ${src})
    else()
      set(path ${dir}/${src})
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${path})
    set(alone OFF)
    foreach(re ${NORV_UNITY_ALONE})
      if(rel MATCHES "^${re}$")
        set(alone ON)
        break()
      endif()
    endforeach()
    if(alone)
      continue()
    endif()
    get_filename_component(folder ${rel} DIRECTORY)
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(NOT key IN_LIST folders)
      list(APPEND folders ${key})
      set(in_${key})
    endif()
    list(APPEND in_${key} ${src})
  endforeach()
  foreach(key ${folders})
    list(LENGTH in_${key} n)
    if(n LESS 2)
      continue()
    endif()
    math(EXPR batches "(${n} + ${NORV_UNITY_BATCH} - 1) / ${NORV_UNITY_BATCH}")
    set(i 0)
    foreach(src ${in_${key}})
      math(EXPR b "${i} * ${batches} / ${n}")
      set_source_files_properties(${src} TARGET_DIRECTORY ${t} PROPERTIES UNITY_GROUP ${key}_${b})
      math(EXPR i "${i} + 1")
    endforeach()
  endforeach()
  set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# Called once every target exists, for the libraries of the given folders.
function(norv_unity_apply)
  if(NOT NORV_UNITY)
    return()
  endif()
  foreach(dir ${ARGN})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      # The libraries only: the SQLite amalgamation is one source already, and the test
      # programs' sources, each with helpers of its own, compile quickly at their optimisation.
      if(NOT type STREQUAL "STATIC_LIBRARY" OR t STREQUAL "norv_sqlite")
        continue()
      endif()
      norv_unity_target(${t})
    endforeach()
  endforeach()
endfunction()
