# Unity builds (NORV_UNITY, on by default): the sources of each library are compiled a few at a
# time as one object. With the precompiled headers the parse is mostly gone; what each object
# still pays is loading that header and generating the inline templates it uses (fmt,
# nlohmann-json, the standard library), which the sources of a batch then share. A touched source
# rebuilds its whole batch; NORV_UNITY=OFF compiles every source alone.
option(NORV_UNITY "compile the sources of each library in batches" ON)
set(NORV_UNITY_BATCH 4 CACHE STRING "sources per batch of a unity build")
# The test programs' sources too, each inside a namespace of its own (see norv_unity_test_target).
option(NORV_UNITY_TESTS "compile the test programs' sources in batches too (with NORV_UNITY)" ON)
set(NORV_UNITY_TEST_BATCH 4 CACHE STRING "test sources per batch")
include(${CMAKE_CURRENT_LIST_DIR}/unity_members.cmake)

# Sources that stay objects of their own (paths relative to the source folder, regular
# expressions): the network code, whose Boost.Asio/Beast templates make each of them a heavy
# object already. Sources whose file-local names would meet another's in a batch need no entry:
# norv_unity_target keeps them apart by itself (see norv_unity_scan).
set(NORV_UNITY_ALONE
  "proto/(ws|tls|blobhost)\\.cpp"
  "service/agent/.*"
  "tests/fakes/.*"
  "cli/app/cli\\.cpp"
)

# The sources of target t that may join a batch, as absolute paths: its own .cpp files below the
# source folder that NORV_UNITY_ALONE does not keep alone.
function(norv_unity_candidates t out)
  get_target_property(srcs ${t} SOURCES)
  get_target_property(dir ${t} SOURCE_DIR)
  set(paths)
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
    if(rel MATCHES "^\\.\\./")
      continue()
    endif()
    # A source the build generates is not there yet when a new build folder is configured, so
    # it cannot be scanned; it compiles alone.
    string(FIND "${path}" "${CMAKE_BINARY_DIR}/" in_build)
    if(in_build EQUAL 0)
      continue()
    endif()
    set(alone OFF)
    foreach(re ${NORV_UNITY_ALONE})
      if(rel MATCHES "^${re}$")
        set(alone ON)
        break()
      endif()
    endforeach()
    if(NOT alone)
      list(APPEND paths ${path})
    endif()
  endforeach()
  set(${out} ${paths} PARENT_SCOPE)
endfunction()

# Groups absolute source paths by folder, in the caller's scope: `folders` lists one key per
# folder, and for each key `in_<key>` holds the paths and `rel_<key>` the same below the source
# folder.
macro(norv_unity_group_by_folder)
  set(folders)
  foreach(path ${ARGN})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${path})
    get_filename_component(folder ${rel} DIRECTORY)
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(NOT key IN_LIST folders)
      list(APPEND folders ${key})
      set(in_${key})
      set(rel_${key})
    endif()
    list(APPEND in_${key} ${path})
    list(APPEND rel_${key} ${rel})
  endforeach()
endmacro()

# What a library source keeps to itself, as a scan of its text finds it: the names it defines at
# the left margin inside its anonymous namespaces or as static ones, and those its using-
# declarations at the left margin bring into its namespace. Two such sources in one batch would
# see each other's: a second definition fails to compile, and a second overload can quietly take
# the other file's calls. Aliases at the left margin count too. `out_names` gets the names;
# `out_opens` is ON for a source with a using-directive at the left margin, which would open that
# namespace to every source after it in its batch.
function(norv_unity_scan path out_names out_opens)
  # Lines that start at the left margin with a name or a closing brace.
  file(STRINGS ${path} lines REGEX "^[A-Za-z_}]")
  set(id "[A-Za-z_][A-Za-z0-9_]*")
  set(type "[A-Za-z_][A-Za-z0-9_:<>,*& ]*[ *&]")
  set(names)
  set(opens OFF)
  set(anon OFF)
  foreach(line IN LISTS lines)
    if(line STREQUAL "namespace {")
      set(anon ON)
    elseif(line MATCHES "^}  // namespace")
      set(anon OFF)
    elseif(line MATCHES "^using namespace ")
      set(opens ON)
    elseif(line MATCHES "^using [A-Za-z0-9_:]*::(${id});")
      list(APPEND names ${CMAKE_MATCH_1})
    elseif(line MATCHES "^(using|namespace) (${id}) =")
      list(APPEND names ${CMAKE_MATCH_2})
    elseif(anon OR line MATCHES "^static ")
      if(line MATCHES "^(struct|class|enum|enum class|union) (${id})")
        list(APPEND names ${CMAKE_MATCH_2})
      elseif(line MATCHES "^${type}(${id})\\(" AND NOT CMAKE_MATCH_1 STREQUAL "operator")
        list(APPEND names ${CMAKE_MATCH_1})
      elseif(line MATCHES "^${type}(${id})( =| {|\\[|;)")
        list(APPEND names ${CMAKE_MATCH_1})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out_names} ${names} PARENT_SCOPE)
  set(${out_opens} ${opens} PARENT_SCOPE)
endfunction()

# Whether two scanned sources would see each other's file-local names: a name both define or
# bring in (two using-declarations of one name may bring in two different things).
function(norv_unity_clash a b out)
  set(${out} "" PARENT_SCOPE)
  foreach(name ${a})
    if(name IN_LIST b)
      set(${out} ${name} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# The batches are made per folder, each folder's sources split into batches of at most
# NORV_UNITY_BATCH of about equal size: a source added, removed or kept alone changes the batches
# of its own folder only, so it neither shifts the others (their compiled objects stay in the
# compiler cache) nor brings sources of unrelated folders, and their file-local names, together.
# A source goes to the batch its place in the folder gives it unless one of that batch's sources
# shares a file-local name with it (norv_unity_scan); then to the first other batch with room and
# no such source, or to a batch of its own. A source that opens a namespace to those after it
# stays an object of its own.
# Each batch is a generated source that includes its members by their path below the source
# folder, not an absolute one, so that its text does not depend on where the tree is (the
# compiler cache still keys objects built with the precompiled header by the header's bytes,
# which differ with the build folder's path).
function(norv_unity_target t)
  norv_unity_candidates(${t} candidates)
  set(paths)
  foreach(path ${candidates})
    string(MAKE_C_IDENTIFIER "${path}" pid)
    norv_unity_scan(${path} names_${pid} opens)
    if(NOT opens)
      list(APPEND paths ${path})
    endif()
  endforeach()
  norv_unity_group_by_folder(${paths})
  set(batch_srcs)
  foreach(key ${folders})
    list(LENGTH in_${key} n)
    if(n LESS 2)
      continue()
    endif()
    math(EXPR batches "(${n} + ${NORV_UNITY_BATCH} - 1) / ${NORV_UNITY_BATCH}")
    math(EXPR room "(${n} + ${batches} - 1) / ${batches}")
    math(EXPR last "${batches} - 1")
    foreach(b RANGE ${last})
      set(members_${b})
    endforeach()
    set(i 0)
    foreach(path ${in_${key}})
      math(EXPR want "${i} * ${batches} / ${n}")
      math(EXPR i "${i} + 1")
      string(MAKE_C_IDENTIFIER "${path}" pid)
      # The batch it would take, then the others in order, then a new one.
      set(order ${want})
      foreach(b RANGE ${last})
        if(NOT b EQUAL want)
          list(APPEND order ${b})
        endif()
      endforeach()
      set(placed "")
      foreach(b ${order})
        list(LENGTH members_${b} size)
        if(NOT b EQUAL want AND NOT size LESS room)
          continue()
        endif()
        set(clash "")
        foreach(other ${members_${b}})
          string(MAKE_C_IDENTIFIER "${other}" oid)
          norv_unity_clash("${names_${pid}}" "${names_${oid}}" clash)
          if(clash)
            break()
          endif()
        endforeach()
        if(NOT clash)
          set(placed ${b})
          break()
        endif()
      endforeach()
      if(placed STREQUAL "")
        math(EXPR batches "${batches} + 1")
        math(EXPR last "${batches} - 1")
        set(placed ${last})
        set(members_${placed})
      endif()
      list(APPEND members_${placed} ${path})
    endforeach()
    foreach(b RANGE ${last})
      set(text "// Generated by the build: one batch of a unity build.\n")
      foreach(path ${members_${b}})
        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${path})
        string(APPEND text "#include \"${rel}\"\n")
      endforeach()
      set(out ${CMAKE_BINARY_DIR}/unity/${t}/${key}_${b}.cpp)
      # Rewritten only when its text changes, so a new configure keeps the batch's object.
      file(CONFIGURE OUTPUT ${out} CONTENT "${text}")
      list(APPEND batch_srcs ${out})
    endforeach()
    # The members stay in the target, for editors and the dependency scan, but are compiled
    # only through their batch.
    set_source_files_properties(${in_${key}} TARGET_DIRECTORY ${t} PROPERTIES HEADER_FILE_ONLY ON)
  endforeach()
  if(batch_srcs)
    target_sources(${t} PRIVATE ${batch_srcs})
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR})
  endif()
endfunction()

# A test program's sources, per folder, in batches. Their file-local helpers and fixtures often
# share names, so each member is compiled inside a namespace of its own, and the headers it
# includes come first, at file scope (cmake/unity_batch.cmake writes each batch at build time,
# so that a member's new include is seen at once). Sources that cannot live inside a namespace
# (norv_unity_member_check) or are listed in NORV_UNITY_ALONE stay objects of their own.
function(norv_unity_test_target t)
  norv_unity_candidates(${t} candidates)
  set(paths)
  foreach(path ${candidates})
    norv_unity_member_check(${path} why)
    if(NOT why)
      list(APPEND paths ${path})
    endif()
  endforeach()
  norv_unity_group_by_folder(${paths})
  set(batch_srcs)
  foreach(key ${folders})
    list(LENGTH in_${key} n)
    if(n LESS 2)
      continue()
    endif()
    math(EXPR batches "(${n} + ${NORV_UNITY_TEST_BATCH} - 1) / ${NORV_UNITY_TEST_BATCH}")
    math(EXPR last "${batches} - 1")
    foreach(b RANGE ${last})
      set(members_${b})
      set(paths_${b})
    endforeach()
    set(i 0)
    foreach(rel ${rel_${key}})
      math(EXPR b "${i} * ${batches} / ${n}")
      list(APPEND members_${b} ${rel})
      list(APPEND paths_${b} ${CMAKE_SOURCE_DIR}/${rel})
      math(EXPR i "${i} + 1")
    endforeach()
    foreach(b RANGE ${last})
      set(out ${CMAKE_BINARY_DIR}/unity/${t}/${key}_${b}.cpp)
      string(JOIN "|" joined ${members_${b}})
      add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DOUT=${out} "-DMEMBERS=${joined}"
          -P ${CMAKE_SOURCE_DIR}/cmake/unity_batch.cmake
        DEPENDS ${paths_${b}} ${CMAKE_SOURCE_DIR}/cmake/unity_batch.cmake ${CMAKE_SOURCE_DIR}/cmake/unity_members.cmake
        COMMENT "Writing the test batch ${t}/${key}_${b}.cpp" VERBATIM)
      list(APPEND batch_srcs ${out})
    endforeach()
    set_source_files_properties(${in_${key}} TARGET_DIRECTORY ${t} PROPERTIES HEADER_FILE_ONLY ON)
  endforeach()
  if(batch_srcs)
    # The batch files are written by commands of this (the top) folder; a target here owns them,
    # and the test program, which may be defined in another folder, waits for it.
    add_custom_target(${t}_unity DEPENDS ${batch_srcs})
    add_dependencies(${t} ${t}_unity)
    set_source_files_properties(${batch_srcs} TARGET_DIRECTORY ${t} PROPERTIES GENERATED ON)
    target_sources(${t} PRIVATE ${batch_srcs})
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR})
  endif()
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
      # The libraries and the test programs (those that link googletest); the SQLite
      # amalgamation is one source already, and the benchmarks are built on demand only.
      if(type STREQUAL "EXECUTABLE")
        get_target_property(libs ${t} LINK_LIBRARIES)
        if(NORV_UNITY_TESTS AND "${libs}" MATCHES "GTest::")
          norv_unity_test_target(${t})
        endif()
        continue()
      endif()
      if(NOT type STREQUAL "STATIC_LIBRARY" OR t STREQUAL "norv_sqlite")
        continue()
      endif()
      norv_unity_target(${t})
    endforeach()
  endforeach()
endfunction()
