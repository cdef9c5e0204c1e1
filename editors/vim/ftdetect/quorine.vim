" Quorine Assembly source files.
autocmd BufRead,BufNewFile *.qa setfiletype quorine
