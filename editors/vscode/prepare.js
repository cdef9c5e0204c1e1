// Before packaging: the grammar and the licence come from the sources they
// are kept in, so that the package holds exactly those.
'use strict';
const fs = require('fs');
const path = require('path');
fs.mkdirSync(path.join(__dirname, 'syntaxes'), { recursive: true });
fs.copyFileSync(path.join(__dirname, '../textmate/quorine.tmLanguage.json'),
  path.join(__dirname, 'syntaxes/quorine.tmLanguage.json'));
fs.copyFileSync(path.join(__dirname, '../../LICENSE'), path.join(__dirname, 'LICENSE'));
