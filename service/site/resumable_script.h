#pragma once

#include <string_view>

// The upload page's resumable uploads: a small client of the service's own /files/ (tus 1.0.0),
// written into the page like the other scripts. It runs before the page's post script and takes
// the form's submission only when the service offers resumable uploads; without JavaScript, or
// without them, the form posts as before. Each file is created with a session of its own, sent
// in one PATCH of what the service does not hold yet, and named in localStorage (by its name,
// size and modification time) until it is stored, so that a paused upload, a lost connection or
// a reloaded page goes on from the service's offset. Holds no apostrophe (see site_texts.h).
namespace orvanta::service::assets {

inline constexpr std::string_view kResumableScript = R"(
(function () {
  var form = document.getElementById("ulform");
  var input = document.getElementById("files");
  var queue = document.getElementById("queue");
  var send = document.getElementById("send");
  var pause = document.getElementById("pause");
  var status = document.getElementById("status");
  var unfinished = document.getElementById("unfinished");
  if (!form || !window.XMLHttpRequest || !window.localStorage || !window.TextEncoder) return;
  var PREFIX = "orvanta-upload ";
  var RETRIES = [1000, 2000, 4000, 8000];
  var offered = false, paused = false, running = null, resume = null;

  function say(text, bad) { status.textContent = text; status.className = bad ? "status bad" : "status"; }
  function sizeText(n) {
    var units = ["bytes", "KiB", "MiB", "GiB", "TiB"], u = 0;
    while (n >= 1024 && u < units.length - 1) { n /= 1024; u++; }
    return (u ? n.toFixed(1) : n) + " " + units[u];
  }
  function binary(text) {
    var bytes = new TextEncoder().encode(text), out = "";
    for (var i = 0; i < bytes.length; i++) out += String.fromCharCode(bytes[i]);
    return out;
  }
  function keyOf(file) { return PREFIX + file.size + " " + file.lastModified + " " + file.name; }
  function saved(key) {
    try { return JSON.parse(localStorage.getItem(key)); } catch (x) { return null; }
  }
  function request(method, url, headers, body, onProgress, onDone) {
    var xhr = new XMLHttpRequest();
    xhr.open(method, url);
    xhr.setRequestHeader("Tus-Resumable", "1.0.0");
    for (var name in headers) xhr.setRequestHeader(name, headers[name]);
    if (onProgress) xhr.upload.addEventListener("progress", function (p) { onProgress(p.loaded); });
    xhr.addEventListener("load", function () { onDone(xhr); });
    xhr.addEventListener("error", function () { onDone(null); });
    xhr.addEventListener("abort", function () { onDone(null); });
    xhr.send(body);
    return xhr;
  }
  // The session a fresh upload page hands out: each upload takes one.
  function session(first, then) {
    if (first) { then(new URL(form.action).searchParams.get("sid")); return; }
    var page = new XMLHttpRequest();
    page.open("GET", "/upload_page.php");
    page.addEventListener("load", function () {
      var found = /upload\.php\?sid=([A-Za-z0-9]+)/.exec(page.responseText);
      then(found ? found[1] : "");
    });
    page.addEventListener("error", function () { then(""); });
    page.send();
  }

  // One file, from wherever the service stands with it to its link.
  function upload(file, bar, first, done, fail) {
    var key = keyOf(file), url = null, tries = 0;
    function shown(offset) { bar.value = Math.min(bar.max, offset); }
    function retry(why) {
      if (paused) { resume = function () { locate(); }; return; }
      if (tries >= RETRIES.length) { fail(why); return; }
      setTimeout(locate, RETRIES[tries++]);
    }
    function finished(xhr) {
      localStorage.removeItem(key);
      shown(file.size);
      done({name: file.name, size: file.size, link: xhr.getResponseHeader("Download-Link")});
    }
    function create() {
      session(first, function (sid) {
        first = false;
        if (!sid) { retry("no upload session"); return; }
        var metadata = "filename " + btoa(binary(file.name)) + ",sid " + btoa(binary(sid));
        running = request("POST", "/files/", {"Upload-Length": String(file.size), "Upload-Metadata": metadata},
                          null, null, function (xhr) {
          if (!xhr || xhr.status >= 500) { retry("the service could not be reached"); return; }
          if (xhr.status != 201) { fail("the service answered " + xhr.status); return; }
          url = new URL(xhr.getResponseHeader("Location"), location.href).href;
          localStorage.setItem(key, JSON.stringify({url: url, name: file.name, size: file.size}));
          if (xhr.getResponseHeader("Download-Link")) finished(xhr); else patch(0);
        });
      });
    }
    function locate() {
      if (!url) { create(); return; }
      running = request("HEAD", url, {}, null, null, function (xhr) {
        if (!xhr || xhr.status >= 500) { retry("the service could not be reached"); return; }
        if (xhr.getResponseHeader("Download-Link")) { finished(xhr); return; }
        var offset = Number(xhr.getResponseHeader("Upload-Offset"));
        if (xhr.status != 200 || Number(xhr.getResponseHeader("Upload-Length")) != file.size ||
            !(offset >= 0 && offset <= file.size)) {
          localStorage.removeItem(key);
          url = null;
          create();
          return;
        }
        patch(offset);
      });
    }
    function patch(offset) {
      shown(offset);
      running = request("PATCH", url, {"Upload-Offset": String(offset), "Content-Type": "application/offset+octet-stream"},
                        file.slice(offset), function (loaded) { shown(offset + loaded); }, function (xhr) {
        if (xhr && xhr.status == 204) {
          if (xhr.getResponseHeader("Download-Link")) { finished(xhr); return; }
          var now = Number(xhr.getResponseHeader("Upload-Offset"));
          if (now > offset) { tries = 0; patch(now); return; }
        }
        if (xhr && (xhr.status == 404 || xhr.status == 410)) { localStorage.removeItem(key); url = null; create(); return; }
        if (xhr && xhr.status < 500 && xhr.status != 409 && xhr.status != 460 && xhr.status != 204) {
          localStorage.removeItem(key);
          fail("the service answered " + xhr.status);
          return;
        }
        retry("the connection was lost");
      });
    }
    var known = saved(key);
    if (known && known.url) url = known.url;
    locate();
  }

  function line(text, table) {
    var once = btoa(binary(text)).replace(/=+$/, "");
    var twice = btoa(once).replace(/=+$/, "");
    var standard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", out = "";
    for (var i = 0; i < twice.length; i++) out += table.charAt(standard.indexOf(twice.charAt(i)));
    return out;
  }
  // The files with their links and hashcode lines, in place of the form.
  function answer(files) {
    var table = document.querySelector("meta[name=hashcode-table]").content;
    var card = form.parentNode, heading = card.querySelector("h1"), lines = "";
    heading.textContent = files.length == 1 ? "1 file uploaded" : files.length + " files uploaded";
    document.title = heading.textContent + " - Orvanta file host";
    card.querySelector(".lead").textContent =
      "Anyone with a link can download its file. Keep the hashcode to fetch the files again with the uploader.";
    var list = document.createElement("table");
    list.className = "files";
    var body = list.appendChild(document.createElement("tbody"));
    files.forEach(function (file) {
      var row = body.appendChild(document.createElement("tr"));
      var link = row.appendChild(document.createElement("td")).appendChild(document.createElement("a"));
      link.href = file.link;
      link.textContent = file.name;
      var size = row.appendChild(document.createElement("td"));
      size.className = "size";
      size.textContent = sizeText(file.size);
      lines += line(file.link, table) + "\n" + line(file.name, table) + "\n";
    });
    var code = document.createElement("textarea");
    code.id = "hashcode";
    code.readOnly = true;
    code.rows = 2 * files.length + 2;
    code.value = lines;
    var actions = document.createElement("div");
    actions.className = "actions";
    var copy = actions.appendChild(document.createElement("button"));
    copy.type = "button";
    copy.className = "quiet";
    copy.id = "copy";
    copy.textContent = "Copy hashcode";
    var copied = actions.appendChild(document.createElement("span"));
    copied.setAttribute("role", "status");
    var more = actions.appendChild(document.createElement("a"));
    more.href = "/upload_page.php";
    more.textContent = "Upload more files";
    copy.addEventListener("click", function () {
      code.focus();
      code.select();
      try { document.execCommand("copy"); copied.textContent = "Copied to the clipboard."; }
      catch (x) { copied.textContent = "Press Ctrl+C to copy the selected lines."; }
    });
    form.replaceWith(list);
    list.after(code);
    code.after(actions);
  }

  function start() {
    var files = Array.prototype.slice.call(input.files), bars = queue.querySelectorAll("progress");
    if (!files.length) { say("Choose at least one file first.", true); return; }
    var stored = [], index = 0;
    send.disabled = true;
    pause.hidden = false;
    unfinished.hidden = true;
    function next() {
      if (index == files.length) { pause.hidden = true; answer(stored); return; }
      say("Uploading " + files[index].name + "...");
      upload(files[index], bars[index], index == 0, function (file) {
        stored.push(file);
        index++;
        next();
      }, function (why) {
        pause.hidden = true;
        send.disabled = false;
        say("The upload of " + files[index].name + " stopped: " + why + ". Press Upload to go on.", true);
      });
    }
    next();
  }

  pause.addEventListener("click", function () {
    if (!paused) {
      paused = true;
      pause.textContent = "Resume";
      say("Paused. What the service holds stays there.");
      if (running) running.abort();
      return;
    }
    paused = false;
    pause.textContent = "Pause";
    say("Uploading...");
    var go = resume;
    resume = null;
    if (go) go();
  });

  form.addEventListener("submit", function (e) {
    if (!offered) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    start();
  });

  // Uploads a reload or a closed tab left: the same file, chosen again, goes on.
  function showUnfinished() {
    for (var i = 0; i < localStorage.length; i++) {
      var key = localStorage.key(i);
      if (key.indexOf(PREFIX) != 0) continue;
      (function (key, known) {
        if (!known || !known.url) { localStorage.removeItem(key); return; }
        request("HEAD", known.url, {}, null, null, function (xhr) {
          if (!xhr || xhr.status != 200 || xhr.getResponseHeader("Download-Link")) {
            if (xhr) localStorage.removeItem(key);
            return;
          }
          var item = document.createElement("li");
          item.textContent = known.name + ": " + sizeText(Number(xhr.getResponseHeader("Upload-Offset"))) +
            " of " + sizeText(known.size) + " uploaded. Choose the same file again to go on.";
          unfinished.querySelector("ul").appendChild(item);
          unfinished.hidden = false;
        });
      })(key, saved(key));
    }
  }
  var ask = new XMLHttpRequest();
  ask.open("OPTIONS", "/files/");
  ask.addEventListener("load", function () {
    var versions = (ask.getResponseHeader("Tus-Version") || "").split(",").map(function (v) { return v.trim(); });
    var extensions = (ask.getResponseHeader("Tus-Extension") || "").split(",").map(function (v) { return v.trim(); });
    offered = ask.status < 300 && versions.indexOf("1.0.0") >= 0 && extensions.indexOf("creation") >= 0;
    if (offered) showUnfinished();
  });
  ask.send();
})();
)";

} // namespace orvanta::service::assets
