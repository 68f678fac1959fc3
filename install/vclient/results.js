// A single test's result page: friendly names for the tests, a mark for a pass.
(function () {
  "use strict";
  var names = { http: "Web site (http)", https: "Web site (https)", brkhttp: "Broker (http)",
    brkhttps: "Broker secure (https)", proxyinfo: "Proxy settings", kxproxy: "Relays",
    sendlogs: "Send logs", postfile: "Upload logs" };
  function text(node) { return node ? node.textContent.replace(/\s+/g, " ").trim() : ""; }
  var rows = document.querySelectorAll("#pairs tr.pair"), shown = 0;
  for (var i = 0; i < rows.length; i++) {
    var head = rows[i].cells[0], cell = rows[i].cells[1], tag = text(head), value = text(cell);
    if (!tag && !value) { rows[i].hidden = true; continue; }
    shown++;
    var m = /^&(.*)=$/.exec(tag);
    if (m && names[m[1]]) {
      head.textContent = names[m[1]];
      var code = document.createElement("span");
      code.className = "code";
      code.textContent = m[1];
      head.appendChild(code);
    } else if (m) {
      head.textContent = m[1];
    }
    if (value === "200" || value === "OK") {
      cell.textContent = "";
      var s = document.createElement("span");
      s.className = "pass";
      s.textContent = "\u2714 " + value;
      cell.appendChild(s);
    }
  }
  if (!shown) {
    var tr = document.createElement("tr"), td = document.createElement("td");
    td.colSpan = 2;
    td.textContent = "No results.";
    tr.appendChild(td);
    document.getElementById("pairs").appendChild(tr);
  }
})();
