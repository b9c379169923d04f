!Content-Length: 101

{"jsonrpc":"2.0","id":1,"method":"workspace/configuration","params":{"items":[{"section":"python"}]}}Content-Length: 122

{"jsonrpc":"2.0","method":"$/progress","params":{"token":"w1","value":{"kind":"begin","title":"Indexing","percentage":0}}}