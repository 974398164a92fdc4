#pragma once

#include <string_view>

// The style and the scripts of the service's pages, written into each page: the pages load
// nothing else. None holds an apostrophe (see service_texts.h).
namespace orvanta::service::assets {

inline constexpr std::string_view kStyle = R"(
:root { color-scheme: light; --ink: #1d2330; --muted: #5b6475; --line: #d5dae3;
  --accent: #1f5fbf; --accent-dark: #174a96; --soft: #eef3fb; --paper: #ffffff;
  --page: #f3f5f8; --bad: #a32020; }
* { box-sizing: border-box; }
body { margin: 0; background: var(--page); color: var(--ink);
  font: 16px/1.5 system-ui, -apple-system, "Segoe UI", "DejaVu Sans", sans-serif; }
header.bar { background: var(--ink); color: #fff; padding: 0.75rem 1.5rem; }
header.bar a { color: #fff; text-decoration: none; font-weight: 600; letter-spacing: 0.02em; }
main { max-width: 44rem; margin: 2rem auto; padding: 0 1rem; }
.card { background: var(--paper); border: 1px solid var(--line); border-radius: 10px;
  padding: 1.75rem; box-shadow: 0 1px 3px rgba(29, 35, 48, 0.08); }
h1 { font-size: 1.6rem; margin: 0 0 0.25rem; }
h2 { font-size: 1.15rem; margin: 1.75rem 0 0.5rem; }
p { margin: 0.5rem 0; }
.lead, .note { color: var(--muted); }
.note { font-size: 0.9rem; }
.drop { margin: 1.25rem 0; padding: 1.5rem; border: 2px dashed var(--line);
  border-radius: 8px; text-align: center; background: var(--soft); }
.drop.over { border-color: var(--accent); background: #dde8f8; }
.drop label { display: block; font-weight: 600; margin-bottom: 0.5rem; }
.drop .hint { display: none; color: var(--muted); margin: 0.5rem 0 0; }
.js .drop .hint { display: block; }
input[type=file] { max-width: 100%; font: inherit; }
button { font: inherit; font-weight: 600; color: #fff; background: var(--accent);
  border: 0; border-radius: 6px; padding: 0.6rem 1.4rem; cursor: pointer; }
button:hover { background: var(--accent-dark); }
button:disabled { background: var(--muted); cursor: progress; }
button.quiet { color: var(--accent); background: transparent; border: 1px solid var(--accent);
  padding: 0.45rem 1rem; }
button.quiet:hover { background: var(--soft); }
:focus-visible { outline: 3px solid #f0a500; outline-offset: 2px; }
ul.queue { list-style: none; margin: 0 0 1.25rem; padding: 0; }
ul.queue:empty { margin: 0; }
ul.queue li { display: grid; grid-template-columns: 1fr auto; gap: 0.25rem 1rem;
  padding: 0.5rem 0; border-bottom: 1px solid var(--line); }
ul.queue li:last-child { border-bottom: 0; }
ul.queue .name { overflow-wrap: anywhere; }
ul.queue .size { color: var(--muted); font-variant-numeric: tabular-nums; }
ul.queue progress { grid-column: 1 / -1; width: 100%; height: 0.6rem; accent-color: var(--accent); }
.status { min-height: 1.5rem; color: var(--muted); }
.status.bad { color: var(--bad); }
table.files { width: 100%; border-collapse: collapse; margin: 1rem 0; }
table.files th, table.files td { text-align: left; padding: 0.5rem 0.25rem;
  border-bottom: 1px solid var(--line); vertical-align: top; }
table.files th { font-size: 0.85rem; color: var(--muted); font-weight: 600; }
table.files td.size, table.files th.size { width: 1%; white-space: nowrap; color: var(--muted); font-variant-numeric: tabular-nums; }
table.files a { color: var(--accent); overflow-wrap: anywhere; }
textarea { width: 100%; font: 0.85rem/1.45 ui-monospace, "DejaVu Sans Mono", monospace;
  padding: 0.6rem; border: 1px solid var(--line); border-radius: 6px; background: #fafbfc;
  color: var(--ink); resize: vertical; white-space: pre; overflow-wrap: normal; overflow-x: auto; }
.actions { display: flex; align-items: center; gap: 1rem; flex-wrap: wrap; margin-top: 0.75rem; }
.error h1 { color: var(--bad); }
)";

// Drop and progress on the upload page: the form posts as it is without it.
inline constexpr std::string_view kUploadScript = R"(
(function () {
  var form = document.getElementById("ulform");
  var input = document.getElementById("files");
  var drop = document.getElementById("drop");
  var queue = document.getElementById("queue");
  var send = document.getElementById("send");
  var status = document.getElementById("status");
  if (!form || !window.FormData || !window.XMLHttpRequest) return;
  document.documentElement.className = "js";
  var bars = [];
  function sizeText(n) {
    var units = ["bytes", "KiB", "MiB", "GiB", "TiB"], u = 0;
    while (n >= 1024 && u < units.length - 1) { n /= 1024; u++; }
    return (u ? n.toFixed(1) : n) + " " + units[u];
  }
  function say(text, bad) { status.textContent = text; status.className = bad ? "status bad" : "status"; }
  function show() {
    queue.textContent = "";
    bars = [];
    for (var i = 0; i < input.files.length; i++) {
      var file = input.files[i];
      var item = document.createElement("li");
      var name = document.createElement("span");
      name.className = "name";
      name.textContent = file.name;
      var size = document.createElement("span");
      size.className = "size";
      size.textContent = sizeText(file.size);
      var bar = document.createElement("progress");
      bar.max = Math.max(file.size, 1);
      bar.value = 0;
      bar.setAttribute("aria-label", "Upload of " + file.name);
      item.appendChild(name);
      item.appendChild(size);
      item.appendChild(bar);
      queue.appendChild(item);
      bars.push(bar);
    }
    var count = input.files.length;
    say(count ? count + (count == 1 ? " file" : " files") + " ready to upload." : "");
  }
  function progress(sent, total) {
    var share = total > 0 ? sent / total : 1, all = 0, i;
    for (i = 0; i < bars.length; i++) all += bars[i].max;
    var done = share * all;
    for (i = 0; i < bars.length; i++) {
      bars[i].value = Math.max(0, Math.min(bars[i].max, done));
      done -= bars[i].max;
    }
  }
  input.addEventListener("change", show);
  document.addEventListener("dragover", function (e) { e.preventDefault(); drop.classList.add("over"); });
  document.addEventListener("dragleave", function (e) { if (!e.relatedTarget) drop.classList.remove("over"); });
  document.addEventListener("drop", function (e) {
    e.preventDefault();
    drop.classList.remove("over");
    if (e.dataTransfer && e.dataTransfer.files && e.dataTransfer.files.length) {
      input.files = e.dataTransfer.files;
      show();
    }
  });
  form.addEventListener("submit", function (e) {
    e.preventDefault();
    if (!input.files.length) { say("Choose at least one file first.", true); return; }
    var request = new XMLHttpRequest();
    request.open("POST", form.action);
    request.upload.addEventListener("progress", function (p) { if (p.lengthComputable) progress(p.loaded, p.total); });
    request.addEventListener("load", function () {
      progress(1, 1);
      document.open();
      document.write(request.responseText);
      document.close();
    });
    request.addEventListener("error", function () {
      send.disabled = false;
      say("The upload failed: the service could not be reached. Try again.", true);
    });
    send.disabled = true;
    say("Uploading...");
    request.send(new FormData(form));
  });
})();
)";

// The copy button of the answer page; without it the lines are selected and copied by hand.
inline constexpr std::string_view kAnswerScript = R"(
(function () {
  var button = document.getElementById("copy");
  var lines = document.getElementById("hashcode");
  var note = document.getElementById("copied");
  if (!button || !lines) return;
  button.hidden = false;
  function copied() { note.textContent = "Copied to the clipboard."; }
  function byHand() {
    lines.focus();
    lines.select();
    try { document.execCommand("copy"); copied(); }
    catch (x) { note.textContent = "Press Ctrl+C to copy the selected lines."; }
  }
  button.addEventListener("click", function () {
    if (navigator.clipboard && window.isSecureContext)
      navigator.clipboard.writeText(lines.value).then(copied, byHand);
    else
      byHand();
  });
})();
)";

} // namespace orvanta::service::assets
