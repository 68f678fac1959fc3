// Forms that change something carry the session's form token; it is fetched from this origin
// only (another site cannot read it) and put into each such form before it can be sent.
(function () {
  "use strict";
  var forms = document.querySelectorAll("form[method=post]");
  if (!forms.length) return;
  function each(f) { for (var i = 0; i < forms.length; i++) f(forms[i]); }
  function enable(on) {
    each(function (form) {
      var buttons = form.querySelectorAll("button");
      for (var b = 0; b < buttons.length; b++) buttons[b].disabled = !on;
    });
  }
  enable(false);
  fetch("/vclient/session", { credentials: "same-origin", cache: "no-store" })
    .then(function (r) { if (!r.ok) throw new Error(r.status); return r.json(); })
    .then(function (session) {
      each(function (form) {
        var field = form.querySelector("input[name=csrf]");
        if (!field) {
          field = document.createElement("input");
          field.type = "hidden";
          field.name = "csrf";
          form.appendChild(field);
        }
        field.value = session.csrf;
      });
      enable(true);
    })
    .catch(function () {
      each(function (form) {
        var p = document.createElement("p");
        p.className = "note";
        p.textContent = "This page's session has ended: open the report's address again to use this button.";
        form.appendChild(p);
      });
    });
})();
