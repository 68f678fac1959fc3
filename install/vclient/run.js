// The start page's run: started from here with the session's form token, its checks shown as
// they finish, then its report. Without script the button is a plain link to the same check.
(function () {
  "use strict";
  var POLL_MS = 500;
  var button = document.getElementById("run");
  var panel = document.getElementById("progress");
  var rows = document.getElementById("progress-rows");
  var state = document.getElementById("progress-state");
  if (!button || !panel || !rows || !state) return;

  function say(message) { state.textContent = message; }
  function cell(tr, text, kind) {
    var td = document.createElement(kind || "td");
    td.textContent = text;
    tr.appendChild(td);
    return td;
  }
  function show(list) {
    while (rows.firstChild) rows.removeChild(rows.firstChild);
    for (var i = 0; i < list.length; i++) {
      var tr = document.createElement("tr");
      var th = cell(tr, list[i].check, "th");
      th.scope = "row";
      var result = cell(tr, list[i].result);
      result.className = list[i].result === "passed" ? "pass" : list[i].result === "failed" ? "fail" : "";
      cell(tr, list[i].reason);
      rows.appendChild(tr);
    }
  }
  function json(response) {
    return response.json().then(function (body) {
      if (!response.ok) throw new Error(body.error || ("HTTP status " + response.status));
      return body;
    });
  }
  // Each answer comes once a check more has finished (or after a second): the page shows it
  // and asks again.
  function poll(run, seen) {
    fetch("/diagnostic/progress?run=" + encodeURIComponent(run) + "&seen=" + seen,
          { credentials: "same-origin", cache: "no-store" })
      .then(json)
      .then(function (progress) {
        show(progress.rows || []);
        if (progress.done) {
          say("Done. Opening the report\u2026");
          window.location.assign("/diagnostic/result?run=" + encodeURIComponent(run));
          return;
        }
        say("Checking\u2026 " + (progress.rows || []).length + " checks done.");
        window.setTimeout(function () { poll(run, (progress.rows || []).length); }, POLL_MS);
      })
      .catch(function (e) {
        say("The progress cannot be read: " + e.message);
        button.removeAttribute("aria-disabled");
      });
  }

  button.addEventListener("click", function (event) {
    event.preventDefault();
    if (button.getAttribute("aria-disabled") === "true") return;
    button.setAttribute("aria-disabled", "true");
    panel.hidden = false;
    show([]);
    say("Starting the check\u2026");
    fetch("/vclient/session", { credentials: "same-origin", cache: "no-store" })
      .then(json)
      .then(function (session) {
        return fetch("/diagnostic/start", {
          method: "POST", credentials: "same-origin", cache: "no-store",
          headers: { "Content-Type": "application/x-www-form-urlencoded" },
          body: "operation=conntest&csrf=" + encodeURIComponent(session.csrf)
        });
      })
      .then(json)
      .then(function (started) { poll(started.run, 0); })
      .catch(function (e) {
        say(e.message);
        button.removeAttribute("aria-disabled");
      });
  });
})();
