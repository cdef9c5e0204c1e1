# Run by "cmake --install" and cpack: installs the README, the guide, the
# editors' notes and the man pages with their references to the sources
# turned into the installed paths, the man pages and the changelog
# compressed. Expects QRVM_SOURCE_DIR, QRVM_STAGE (a directory of the build
# tree), QRVM_DOCDIR, QRVM_MANDIR and QRVM_DATADIR (relative to the prefix),
# QRVM_GZIP and QRVM_PAGES (the programs whose man pages are installed). (No square brackets in list items: they upset list splitting.)

foreach(dir DOCDIR MANDIR DATADIR)
  if(IS_ABSOLUTE "${QRVM_${dir}}")
    set(${dir} "${QRVM_${dir}}")
  else()
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${QRVM_${dir}}")
  endif()
endforeach()
file(MAKE_DIRECTORY "${QRVM_STAGE}")

# Writes SOURCE with the replacements FROM TO FROM TO... into the stage as
# NAME and returns its path in OUT.
function(qrvm_rewrite source name out)
  file(READ "${QRVM_SOURCE_DIR}/${source}" text)
  set(pairs ${ARGN})
  list(LENGTH pairs n)
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET pairs ${i} from)
      list(GET pairs ${j} to)
      string(REPLACE "${from}" "${to}" text "${text}")
    endforeach()
  endif()
  file(WRITE "${QRVM_STAGE}/${name}" "${text}")
  set(${out} "${QRVM_STAGE}/${name}" PARENT_SCOPE)
endfunction()

# Cuts the README's sections about working in the sources (those it has),
# and the line that points at a file that is not installed.
function(qrvm_cut_sections path)
  file(READ "${path}" text)
  foreach(heading "Quick start" "Install and packaging" "The playground" "Speed" "Fuzzing")
    string(FIND "${text}" "\n## ${heading}\n" start)
    if(start EQUAL -1)
      continue()
    endif()
    string(SUBSTRING "${text}" 0 ${start} before)
    math(EXPR after_start "${start} + 1")
    string(SUBSTRING "${text}" ${after_start} -1 after)
    string(FIND "${after}" "\n## " next)
    if(next EQUAL -1)
      set(after "")
    else()
      string(SUBSTRING "${after}" ${next} -1 after)
    endif()
    set(text "${before}${after}")
  endforeach()
  string(REGEX REPLACE "\n- \\[Contributing\\][^\n]*" "" text "${text}")
  file(WRITE "${path}" "${text}")
endfunction()

function(qrvm_gzip path)
  execute_process(COMMAND "${QRVM_GZIP}" -9nf "${path}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${path} failed")
  endif()
endfunction()

set(examples "${DOCDIR}/examples")
set(paths
  "build/qrvm/qrvm examples/" "qrvm ${examples}/"
  "build/qrvm/qrvm" "qrvm"
  "build/qrasm/qrasm" "qrasm"
  "(docs/language.md)" "(${DOCDIR}/language.md)"
  "(../examples/" "(${examples}/"
  "(examples/" "(${examples}/"
  "(editors/)" "(${DOCDIR}/editors.md)"
  "man -l man/qrvm.1" "man qrvm"
  "man -l man/qrasm.1" "man qrasm"
  "man -l man/qrvm-lsp.1" "man qrvm-lsp"
  "man -l man/qrvm-dap.1" "man qrvm-dap")

qrvm_rewrite(README.md README.md readme ${paths})
qrvm_cut_sections("${readme}")
qrvm_rewrite(docs/language.md language.md guide ${paths})
qrvm_rewrite(editors/README.md editors.md editors
  "vim/syntax/quorine.vim" "${DATADIR}/vim/vimfiles/syntax/quorine.vim"
  "vim/ftdetect/quorine.vim" "${DATADIR}/vim/vimfiles/ftdetect/quorine.vim"
  "textmate/quorine.tmLanguage.json" "${DATADIR}/qrvm/quorine.tmLanguage.json"
  "nvim/qrvm-lsp.lua" "${DATADIR}/qrvm/qrvm-lsp.lua")
file(INSTALL "${readme}" "${guide}" "${editors}" DESTINATION "${DOCDIR}")

qrvm_rewrite(packaging/changelog changelog changelog)
qrvm_gzip("${changelog}")
file(INSTALL "${changelog}.gz" DESTINATION "${DOCDIR}")

set(pages)
foreach(page ${QRVM_PAGES})
  qrvm_rewrite(man/${page}.1 ${page}.1 path
    ".I docs/language.md" ".I ${DOCDIR}/language.md"
    ".I editors/README.md" ".I ${DOCDIR}/editors.md"
    ".I examples/" ".I ${examples}/"
    "\nof the QrVM sources." ".")
  qrvm_gzip("${path}")
  list(APPEND pages "${path}.gz")
endforeach()
file(INSTALL ${pages} DESTINATION "${MANDIR}/man1")
