# What a target may include.  The source tree is on no include path: a target
# sees a folder of it as "folder/..." only through a room made for it here, a
# directory of the build tree holding a link to that folder, or to single
# headers of it.  So a program that links the layer sees dos/dos.h and
# dos/testing.h, and an include of any other header of dos/ fails.
include_guard(GLOBAL)

function(suite_link from to)
  if(IS_SYMLINK ${to})
    file(READ_SYMLINK ${to} now)
    if(now STREQUAL from)
      return()
    endif()
    file(REMOVE ${to})
  endif()
  get_filename_component(parent ${to} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${from} ${to} SYMBOLIC)
endfunction()

# suite_room(target PUBLIC|PRIVATE folder...): each whole folder of the
# sources, as "folder/...".
function(suite_room target scope)
  foreach(folder ${ARGN})
    string(REPLACE "/" "_" key ${folder})
    set(room ${CMAKE_BINARY_DIR}/rooms/${key})
    suite_link(${CMAKE_SOURCE_DIR}/${folder} ${room}/${folder})
    target_include_directories(${target} ${scope} ${room})
  endforeach()
endfunction()

# suite_public_headers(target header...): the headers a library gives every
# target that links it, and no other of its folder.
function(suite_public_headers target)
  set(room ${CMAKE_BINARY_DIR}/public/${target})
  foreach(header ${ARGN})
    suite_link(${CMAKE_SOURCE_DIR}/${header} ${room}/${header})
  endforeach()
  target_include_directories(${target} PUBLIC ${room})
endfunction()
