CONTENT-LENGTH: 370

{"jsonrpc":"2.0","id":8,"result":[{"uri":"file:///srv/projects/demo/lib.py","range":{"start":{"line":10,"character":4},"end":{"line":10,"character":9}}},{"targetUri":"file:///srv/projects/demo/b.py","targetRange":{"start":{"line":0,"character":0},"end":{"line":3,"character":0}},"targetSelectionRange":{"start":{"line":0,"character":4},"end":{"line":0,"character":8}}}]}content-length: 38

{"jsonrpc":"2.0","id":9,"result":null}