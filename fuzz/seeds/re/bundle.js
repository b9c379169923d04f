"use strict";var a=function(b){return b*2};console.log(a(21));
//# sourceMappingURL=bundle.js.map
