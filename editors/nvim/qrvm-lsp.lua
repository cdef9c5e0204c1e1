-- Quorine Assembly in Neovim: the ".qa" file type, and qrvm-lsp as its
-- language server (diagnostics, hover, completion, semantic tokens).
-- Put this file in ~/.config/nvim/plugin/ or paste it into init.lua.
vim.api.nvim_create_autocmd({ 'BufRead', 'BufNewFile' }, { pattern = '*.qa', command = 'setfiletype quorine' })
local client_id
vim.api.nvim_create_autocmd('FileType', {
  pattern = 'quorine',
  callback = function(args)
    client_id = client_id or vim.lsp.start_client({ name = 'qrvm-lsp', cmd = { 'qrvm-lsp' } })
    if client_id then vim.lsp.buf_attach_client(args.buf, client_id) end
  end,
})
-- Words the run never reached, shown as comments (Neovim 0.9 and later
-- colour semantic tokens).
pcall(vim.api.nvim_set_hl, 0, '@lsp.type.unreached', { link = 'Comment' })
