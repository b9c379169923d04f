dContent-Length: 119

{"jsonrpc":"2.0","method":"window/logMessage","params":{"type":3,"message":"Pyright language server 1.1.390 starting"}}Content-Type: application/vscode-jsonrpc; charset=utf-8
Content-Length: 446

{"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":"file:///srv/projects/demo/app.py","version":3,"diagnostics":[{"range":{"start":{"line":4,"character":7},"end":{"line":4,"character":12}},"severity":1,"source":"Pyright","message":"\"foo\" is not defined","code":"reportUndefinedVariable"},{"range":{"start":{"line":9,"character":0},"end":{"line":9,"character":3}},"severity":2,"message":"Unused import é","tags":[1]}]}}