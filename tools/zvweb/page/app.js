// The managing console's page: pick a workstation, ask for its console,
// and run it in xterm.js over one WebSocket (/console?node=NODE) that
// speaks zvweb's binary messages (tools/zvweb/page_protocol.h).
'use strict';

(function () {
  const KEYS = 1, RESIZE = 2, PING = 3, LEAVE = 4;
  const SCREEN = 0x81, STATE = 0x82, END = 0x83, PONG = 0x84;
  const MAX_KEYS = 4096;
  const PHASES = { 1: 'reaching', 2: 'asking', 3: 'allowed', 4: 'connected' };
  const OUTCOMES = ['finished', 'refused', 'no answer', 'busy', 'unreachable',
    'connection failed', 'protocol error', 'local error', 'interrupted', 'bad input',
    'console lost'];
  const CLOSE_MEANING = {
    1001: 'zvweb is stopping',
    1003: 'zvweb refused a message that is not the console protocol',
    1006: 'the connection to zvweb was lost',
    1008: 'zvweb refused what the page sent',
    1009: 'zvweb refused a message that was too large',
    1011: 'zvweb failed',
  };

  const $ = (id) => document.getElementById(id);
  const stateLine = $('state');
  const statusLine = $('status');
  const nodeField = $('node');
  const systemsField = $('systems');
  const connectButton = $('connect');
  const leaveButton = $('leave');
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  const term = new Terminal({ cursorBlink: true, convertEol: false, scrollback: 5000 });
  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  term.open($('terminal'));
  fit.fit();
  // The terminal's size, for whoever looks at the page from outside.
  const showSize = () => { $('terminal').dataset.size = term.rows + 'x' + term.cols; };
  showSize();

  let token = takeToken();
  let session = null;

  function takeToken() {
    // The token leaves the address bar (and the history) once read.
    const params = new URLSearchParams(location.search);
    const given = params.get('token');
    if (given) {
      sessionStorage.setItem('zvweb-token', given);
      params.delete('token');
      const rest = params.toString();
      history.replaceState(null, '', location.pathname + (rest ? '?' + rest : ''));
      return given;
    }
    return sessionStorage.getItem('zvweb-token') || '';
  }

  function showState(phase, text, outcome) {
    stateLine.dataset.phase = phase;
    if (outcome === undefined) {
      delete stateLine.dataset.outcome;
    } else {
      stateLine.dataset.outcome = outcome;
    }
    stateLine.textContent = text;
  }

  function askLogin(why) {
    $('login').hidden = false;
    showState('login', why);
    $('token').focus();
  }

  // Checks the token and fills the reachable systems.
  async function loadSystems() {
    if (!token) {
      askLogin('Give the login token that zvweb printed when it started.');
      return false;
    }
    let answer;
    try {
      answer = await fetch('/api/systems?token=' + encodeURIComponent(token),
        { cache: 'no-store' });
    } catch (error) {
      showState('ended', 'zvweb cannot be reached: ' + error.message);
      return false;
    }
    if (answer.status === 401 || answer.status === 403) {
      sessionStorage.removeItem('zvweb-token');
      askLogin('The login token is wrong: give the one zvweb printed when it started.');
      return false;
    }
    if (!answer.ok) {
      showState('ended', 'zvweb answered ' + answer.status);
      return false;
    }
    $('login').hidden = true;
    const list = await answer.json();
    const chosen = systemsField.value;
    while (systemsField.options.length > 1) systemsField.remove(1);
    for (const name of list.systems) {
      const option = document.createElement('option');
      option.value = name;
      option.textContent = name;
      systemsField.appendChild(option);
    }
    systemsField.value = chosen;
    if (!session) {
      showState('idle', list.router
        ? 'Not connected. Name a workstation; reachable systems: ' +
          (list.systems.length ? list.systems.join(', ') : 'none but this one') + '.'
        : 'Not connected. Name a workstation (no router answered: this system only).');
    }
    return true;
  }

  // The same rule zvweb applies (tools/common/node_name_check.h).
  function nodeProblem(name) {
    const bytes = encoder.encode(name);
    if (bytes.length < 1 || bytes.length > 255) return 'a node name has 1 to 255 bytes';
    if ('-/@'.includes(name[0])) return 'a node name may not begin with "' + name[0] + '"';
    if (/[\x00-\x1f\x7f-\x9f\u2028\u2029\p{Cf}]/u.test(name)) {
      return 'a node name may not hold control or format characters or line breaks';
    }
    return '';
  }

  function formatBytes(n) {
    if (n < 1024) return n + ' B';
    if (n < 1048576) return (n / 1024).toFixed(1) + ' KiB';
    return (n / 1048576).toFixed(1) + ' MiB';
  }

  function showStatus() {
    if (!session) return;
    const parts = ['connection: ' + session.connection];
    if (session.roundTrip !== null) parts.push('round trip ' + session.roundTrip.toFixed(1) + ' ms');
    if (session.echo !== null) parts.push('echo ' + session.echo.toFixed(1) + ' ms');
    parts.push('sent ' + formatBytes(session.sent));
    parts.push('received ' + formatBytes(session.received));
    statusLine.textContent = parts.join(' \u00b7 ');
  }

  function send(bytes) {
    if (session && session.socket.readyState === WebSocket.OPEN) {
      session.socket.send(bytes);
      session.sent += bytes.length;
      showStatus();
    }
  }

  function sendResize() {
    if (!session) return;
    const message = new Uint8Array(5);
    const view = new DataView(message.buffer);
    message[0] = RESIZE;
    view.setUint16(1, Math.max(1, Math.min(1000, term.rows)));
    view.setUint16(3, Math.max(1, Math.min(1000, term.cols)));
    send(message);
  }

  function sendKeys(bytes) {
    if (!session || session.phase !== 'connected') return;
    for (let at = 0; at < bytes.length; at += MAX_KEYS) {
      const part = bytes.subarray(at, at + MAX_KEYS);
      const message = new Uint8Array(1 + part.length);
      message[0] = KEYS;
      message.set(part, 1);
      send(message);
    }
    if (session.keyAt === null) session.keyAt = performance.now();
  }

  function stopCount() {
    if (session && session.countdown) {
      clearInterval(session.countdown);
      session.countdown = null;
    }
  }

  function ended(outcome, text) {
    if (!session || session.over) return;
    session.over = true;
    stopCount();
    clearInterval(session.pinger);
    const name = outcome === null ? 'ended' : OUTCOMES[outcome] || 'ended';
    showState('ended', 'Session ended: ' + name + ': ' + text, name);
    term.write('\r\n\x1b[1m[zvweb: ' + name + ': ' + text.replace(/[\x00-\x1f\x7f]/g, '?') +
      ']\x1b[0m\r\n');
    connectButton.disabled = false;
    leaveButton.disabled = true;
    nodeField.disabled = false;
  }

  function onState(phase, seconds, text) {
    session.phase = PHASES[phase] || 'reaching';
    stopCount();
    if (session.phase === 'asking' && seconds > 0) {
      const until = performance.now() + seconds * 1000;
      const tick = () => {
        const left = Math.max(0, Math.ceil((until - performance.now()) / 1000));
        showState('asking', text + '\u2026 ' + left + ' s left to answer');
      };
      tick();
      session.countdown = setInterval(tick, 250);
    } else {
      showState(session.phase, text);
    }
    if (session.phase === 'connected') {
      session.connection = 'connected to ' + session.node;
      fit.fit();
      sendResize();
      term.focus();
    }
    showStatus();
  }

  function onMessage(event) {
    const bytes = new Uint8Array(event.data);
    if (bytes.length === 0) return;
    session.received += bytes.length;
    const body = bytes.subarray(1);
    switch (bytes[0]) {
      case SCREEN:
        term.write(body);
        if (session.keyAt !== null) {
          session.echo = performance.now() - session.keyAt;
          session.keyAt = null;
          // Each echo measured, for whoever watches the page from outside.
          statusLine.dataset.echoMs = session.echo.toFixed(3);
          statusLine.dataset.echoCount = String(Number(statusLine.dataset.echoCount || 0) + 1);
        }
        break;
      case STATE:
        onState(body[0], body[1], decoder.decode(body.subarray(2)));
        break;
      case END:
        session.ended = true;
        ended(body[0], decoder.decode(body.subarray(1)));
        break;
      case PONG: {
        const sentAt = new DataView(body.buffer, body.byteOffset, 8).getFloat64(0);
        session.roundTrip = performance.now() - sentAt;
        break;
      }
    }
    showStatus();
  }

  function ping() {
    const message = new Uint8Array(9);
    message[0] = PING;
    new DataView(message.buffer).setFloat64(1, performance.now());
    send(message);
  }

  async function onClose(event) {
    if (!session || session.over) return;
    session.connection = 'closed';
    let why = CLOSE_MEANING[event.code] || 'the connection to zvweb closed (' + event.code + ')';
    if (event.reason) why += ': ' + event.reason;
    if (!session.opened) {
      // A refused upgrade tells the page nothing: find out whether it was the token.
      const loggedIn = await loadSystems();
      why = loggedIn ? 'zvweb refused the console (see its log)' : 'zvweb refused the login token';
    }
    ended(null, why);
    showStatus();
  }

  function connect() {
    if (session && !session.over) return;
    let node = nodeField.value.trim();
    if (systemsField.value && !node.includes('::')) node = systemsField.value + '::' + node;
    const problem = nodeProblem(node);
    if (problem) {
      showState('ended', 'Not connected: ' + problem + '.', 'bad input');
      return;
    }
    term.reset();
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const socket = new WebSocket(scheme + '//' + location.host + '/console?node=' +
      encodeURIComponent(node) + '&token=' + encodeURIComponent(token));
    socket.binaryType = 'arraybuffer';
    session = { socket, node, phase: 'opening', connection: 'opening', sent: 0, received: 0,
      roundTrip: null, echo: null, keyAt: null, countdown: null, pinger: null,
      opened: false, over: false, ended: false };
    showState('reaching', 'Opening a console for ' + node + '\u2026');
    connectButton.disabled = true;
    leaveButton.disabled = false;
    nodeField.disabled = true;
    socket.onopen = () => {
      session.opened = true;
      session.connection = 'open';
      fit.fit();
      sendResize();  // the first message: the console's size
      ping();
      session.pinger = setInterval(ping, 2000);
      showStatus();
    };
    socket.onmessage = onMessage;
    socket.onclose = onClose;
  }

  $('reach').addEventListener('submit', (event) => { event.preventDefault(); connect(); });
  leaveButton.addEventListener('click', () => {
    if (!session || session.over) return;
    if (session.phase === 'connected') {
      send(new Uint8Array([LEAVE]));
    } else {
      session.socket.close(1000, 'the user left');
    }
  });
  $('login').addEventListener('submit', (event) => {
    event.preventDefault();
    token = $('token').value.trim();
    sessionStorage.setItem('zvweb-token', token);
    loadSystems();
  });
  term.onData((data) => sendKeys(encoder.encode(data)));
  term.onBinary((data) => sendKeys(Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff)));
  term.onResize(() => {
    showSize();
    if (session && !session.over) sendResize();
  });
  let resizing = null;
  window.addEventListener('resize', () => {
    clearTimeout(resizing);
    resizing = setTimeout(() => fit.fit(), 50);
  });
  systemsField.addEventListener('focus', loadSystems);

  loadSystems();
})();
