// The connectivity report: marks each check, draws the relay table from the relay summary and
// its reasons, and fills the proxy sign-in form's one field. Every value is set as text.
(function () {
  "use strict";
  var OK = "\u2714", BAD = "\u2718";
  function el(id) { return document.getElementById(id); }
  function text(node) { return node ? node.textContent.replace(/\s+/g, " ").trim() : ""; }
  function note(body, columns, message) {
    var tr = document.createElement("tr"), td = document.createElement("td");
    td.colSpan = columns;
    td.textContent = message;
    tr.appendChild(td);
    body.appendChild(tr);
  }
  function mark(cell, pass, label, details) {
    cell.textContent = "";
    var s = document.createElement("span");
    s.className = pass ? "pass" : "fail";
    s.textContent = (pass ? OK + " " : BAD + " ") + label;
    cell.appendChild(s);
    for (var i = 0; i < details.length; i++) {
      if (!details[i]) continue;
      var d = document.createElement("span");
      d.className = "detail";
      d.textContent = details[i];
      cell.appendChild(d);
    }
  }
  // "a|~b|~c|^d|~e|~f|^" into [[a, b, c], [d, e, f]].
  function records(summary) {
    var out = [], items = summary.split("|^");
    for (var i = 0; i < items.length; i++) if (items[i].trim()) out.push(items[i].split("|~"));
    return out;
  }

  var relayWarning = text(el("relay-verdict")), runNote = text(el("run-note"));
  var diagnosis = text(el("diagnosis"));
  if (diagnosis) {
    var good = diagnosis.indexOf("Connectivity looks ok") === 0 && !relayWarning && !runNote;
    el("verdict").className = "verdict " + (good ? "ok" : "bad");
    el("verdict-title").textContent = good ? OK + " Connectivity looks ok" : BAD + " Connectivity problem found";
  }

  var results = document.querySelectorAll("td.result");
  for (var i = 0; i < results.length; i++) {
    var cell = results[i], word = text(cell.querySelector(".word"));
    var status = text(cell.querySelector(".status")), why = text(cell.querySelector(".why"));
    var shownStatus = status ? "HTTP status " + status : "";
    if (word === "Successful") mark(cell, true, "Passed", [shownStatus]);
    else mark(cell, false, "Failed", [why || (word && word !== "UnSuccessful" ? word : "No answer"),
                                      why.indexOf(shownStatus) < 0 ? shownStatus : ""]);
  }

  if (text(el("creds-status")) === "required but not submitted") el("creds").hidden = false;
  el("creds-form").addEventListener("submit", function () {
    el("creds-value").value = el("proxy-user").value + ":" + el("proxy-password").value;
  });

  var rows = el("relay-rows"), passes = records(text(el("relay-raw"))), reasons = records(text(el("relay-detail")));
  for (var r = 0; r < passes.length; r++) {
    var f = passes[r], why2 = reasons[r] && reasons[r][0] === f[0] ? reasons[r] : [];
    var tr = document.createElement("tr"), th = document.createElement("th");
    th.scope = "row";
    th.textContent = f[0];
    tr.appendChild(th);
    for (var c = 1; c <= 2; c++) {
      var td = document.createElement("td"), v = (f[c] || "").trim().toLowerCase();
      if (v) mark(td, v === "true", v === "true" ? "Succeeded" : "Failed", [v === "true" ? "" : (why2[c] || "")]);
      else td.textContent = "Not tested";
      tr.appendChild(td);
    }
    rows.appendChild(tr);
  }
  if (!passes.length) note(rows, 3, "No relay results.");

  var pairs = document.querySelectorAll("#pairs tr.pair"), shown = 0;
  for (var p = 0; p < pairs.length; p++) {
    var tag = text(pairs[p].cells[0]), val = text(pairs[p].cells[1]);
    if (!tag && !val) { pairs[p].hidden = true; continue; }
    var m = /^&(.*)=$/.exec(tag);
    if (m) pairs[p].cells[0].textContent = m[1];
    shown++;
  }
  if (!shown) note(el("pairs"), 2, "No details.");
})();
