" Vim syntax file for Quorine Assembly (.qa).
" Install: copy syntax/ and ftdetect/ into ~/.vim (or a package's start/ folder).
if exists("b:current_syntax")
  finish
endif

" "nop" discards the rest of its line: the language's comment.
syn match quorineComment "\<nop\>.*$"
" "sset" takes the rest of its line as text, from the first byte after its
" address, which may follow the address directly: "sset 130Hello".
syn match quorineText "\(\<sset\s\+[+-]\?\d\+\)\@<=\D.*$"

syn keyword quorineCommand end set copy convert plus minus times divide mod get put
syn keyword quorineCommand scopy splus sget sput ssize exec sset
syn keyword quorineControl if while
syn keyword quorineComparison equ grt les neq
" A number starts a word and ends with its digits, as the machine reads it.
syn match quorineNumber "\(^\|\s\)\@<=[+-]\?\d\+"

hi def link quorineComment Comment
hi def link quorineText String
hi def link quorineCommand Keyword
hi def link quorineControl Conditional
hi def link quorineComparison Operator
hi def link quorineNumber Number

let b:current_syntax = "quorine"
