-- Quorine Assembly in Neovim 0.7 and later: the ".qa" file type, and
-- qrvm-lsp as its language server (diagnostics, K for hover, <C-x><C-o>
-- for completion, semantic tokens where Neovim colours them).
-- Put this file in ~/.config/nvim/plugin/ or paste it into init.lua.
vim.api.nvim_create_autocmd({ 'BufRead', 'BufNewFile' }, { pattern = '*.qa', command = 'setfiletype quorine' })
local client_id
vim.api.nvim_create_autocmd('FileType', {
  pattern = 'quorine',
  callback = function(args)
    if vim.fn.executable('qrvm-lsp') == 0 then
      vim.notify_once('qrvm-lsp is not on PATH: install qrvm for its reports in .qa files', vim.log.levels.WARN)
      return
    end
    client_id = client_id or vim.lsp.start_client({ name = 'qrvm-lsp', cmd = { 'qrvm-lsp' } })
    if not client_id then return end
    vim.lsp.buf_attach_client(args.buf, client_id)
    vim.bo[args.buf].omnifunc = 'v:lua.vim.lsp.omnifunc'
    vim.keymap.set('n', 'K', vim.lsp.buf.hover, { buffer = args.buf, desc = 'qrvm-lsp: hover' })
  end,
})
-- With the nvim-dap plugin: the debugger qrvm-dap, and a configuration that
-- debugs the file in the window (:lua require('dap').continue()).
local has_dap, dap = pcall(require, 'dap')
if has_dap then
  dap.adapters.qrvm = { type = 'executable', command = 'qrvm-dap' }
  dap.configurations.quorine = {
    { type = 'qrvm', request = 'launch', name = 'Debug this file', program = '${file}', stopOnEntry = true },
  }
end
