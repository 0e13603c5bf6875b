# English speech for the echo canceller's rooms, rendered with flite when the
# build needs it: the other side of the meeting in one voice, the user in a
# lower one (the harder case for keeping the user's voice untouched).
# quillmark_test_speech(target) makes `target` wait for the files and tells
# it their folder as QUILLMARK_TEST_SPEECH_DIR.
set(QUILLMARK_TEST_SPEECH_DIR ${CMAKE_BINARY_DIR}/test-speech)

function(quillmark_test_speech target)
  if(NOT TARGET quillmark_test_speech)
    find_program(QUILLMARK_FLITE flite REQUIRED)
    set(_far
      "The quarterly numbers came in higher than we expected, so we should plan the next release for early spring."
      "Can everyone see my screen? This slide shows the customer feedback from the last three months."
      "We still have two open questions about the pricing model and the support contract."
      "Let me share the document with the whole team after the meeting, and please send me your comments by Friday."
      "Our biggest risk right now is the supplier in Rotterdam, who has been late twice this year.")
    set(_near
      "I think we need to check the budget first, because the marketing team asked for more time."
      "Yes, I can see it. The second chart looks a little different from what we discussed last week."
      "Could you repeat the last number? I missed it while I was taking notes.")
    set(_files "")
    set(_index 0)
    foreach(_text IN LISTS _far)
      set(_file ${QUILLMARK_TEST_SPEECH_DIR}/far${_index}.wav)
      add_custom_command(OUTPUT ${_file}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${QUILLMARK_TEST_SPEECH_DIR}
        COMMAND ${QUILLMARK_FLITE} -voice slt -t "${_text}" -o ${_file}
        VERBATIM)
      list(APPEND _files ${_file})
      math(EXPR _index "${_index} + 1")
    endforeach()
    set(_index 0)
    foreach(_text IN LISTS _near)
      set(_file ${QUILLMARK_TEST_SPEECH_DIR}/near${_index}.wav)
      add_custom_command(OUTPUT ${_file}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${QUILLMARK_TEST_SPEECH_DIR}
        COMMAND ${QUILLMARK_FLITE} -voice rms -t "${_text}" -o ${_file}
        VERBATIM)
      list(APPEND _files ${_file})
      math(EXPR _index "${_index} + 1")
    endforeach()
    add_custom_target(quillmark_test_speech DEPENDS ${_files})
  endif()
  add_dependencies(${target} quillmark_test_speech)
  target_compile_definitions(${target} PRIVATE QUILLMARK_TEST_SPEECH_DIR="${QUILLMARK_TEST_SPEECH_DIR}")
endfunction()
