# The include check: every project header a file includes must belong to its own target or to one of
# the targets it links (directly or through their public links). At the end of the configuration
# vesk_write_layers() writes each target's folder, links and sources to <build>/layers.txt, and the
# test "layering" runs scripts/check_layers.py over it (README "Layout" shows the order of layers).
#
# A header belongs to the library of the nearest folder above it; a target may name another folder
# as its own with the property VESK_FOLDER (the testing/ targets of vesk_testing_library). A target
# that compiles against a header without linking its library (a stand-in of an outside library
# built from our declaration of its interface) names it in VESK_INCLUDES_WITHOUT_LINK.

function(vesk_collect_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vesk_collect_targets("${sub}" sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(vesk_write_layers)
  vesk_collect_targets("${PROJECT_SOURCE_DIR}" targets)
  set(text "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(folder ${target} VESK_FOLDER)
    if(NOT folder)
      get_target_property(folder ${target} SOURCE_DIR)
    endif()
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${folder}")
    set(links "")
    set(sources "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} LINK_LIBRARIES)
      get_target_property(relative_sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      foreach(source IN LISTS relative_sources)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}")
        list(APPEND sources "${source}")
      endforeach()
    endif()
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    get_target_property(test_deps ${target} VESK_TEST_DEPS)
    get_target_property(unlinked ${target} VESK_INCLUDES_WITHOUT_LINK)
    foreach(list links sources interface_links test_deps unlinked)
      if(NOT ${list})
        set(${list} "")
      endif()
      string(REPLACE ";" "|" ${list} "${${list}}")
    endforeach()
    string(APPEND text "${target}\t${type}\t${folder}\t${links}\t${interface_links}\t${test_deps}\t${sources}\t${unlinked}\n")
  endforeach()
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/layers.txt" CONTENT "${text}" @ONLY)

  find_program(VESK_PYTHON3 python3)
  if(VESK_TESTS AND VESK_PYTHON3)
    add_test(NAME layering
             COMMAND "${VESK_PYTHON3}" "${PROJECT_SOURCE_DIR}/scripts/check_layers.py"
                     "${PROJECT_BINARY_DIR}/layers.txt")
  endif()
endfunction()
