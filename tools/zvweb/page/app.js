// The managing console's page: pick a workstation, ask for its console,
// and run it in xterm.js over a WebSocket (/console?node=NODE) that speaks
// zvweb's binary messages (tools/zvweb/page_protocol.h). The page holds any
// number of consoles, each with its own terminal, WebSocket and state; one
// is in front at a time, picked from the tabs above the terminal.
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
  const leaveButton = $('leave');
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  const consolesBar = $('consoles');
  const terminals = $('terminal');

  // Every console the page holds, in the order opened; `front` is the one shown,
  // whose state the state and status lines carry.
  const consoles = [];
  let front = null;
  let nextId = 1;

  let token = takeToken();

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

  function paintState() {
    const view = front ? front.view : idleView;
    stateLine.dataset.phase = view.phase;
    if (view.outcome === undefined) {
      delete stateLine.dataset.outcome;
    } else {
      stateLine.dataset.outcome = view.outcome;
    }
    stateLine.textContent = view.text;
  }

  // The page's own state (login, a refused name) when no console is in front,
  // else that console's: each console keeps its own.
  const idleView = { phase: 'idle', text: 'Not connected.', outcome: undefined };

  function showState(phase, text, outcome) {
    const view = front ? front.view : idleView;
    view.phase = phase;
    view.text = text;
    view.outcome = outcome;
    paintState();
  }

  function showConsoleState(session, phase, text, outcome) {
    session.view = { phase, text, outcome };
    if (session === front) paintState();
    session.tab.dataset.phase = phase;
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
    if (!front) {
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

  function showStatus(session) {
    if (session !== front) return;
    if (!session) {
      statusLine.textContent = 'connection: none';
      return;
    }
    const parts = ['connection: ' + session.connection];
    if (session.roundTrip !== null) parts.push('round trip ' + session.roundTrip.toFixed(1) + ' ms');
    if (session.echo !== null) parts.push('echo ' + session.echo.toFixed(1) + ' ms');
    parts.push('sent ' + formatBytes(session.sent));
    parts.push('received ' + formatBytes(session.received));
    statusLine.textContent = parts.join(' \u00b7 ');
  }

  function send(session, bytes) {
    if (session.socket.readyState === WebSocket.OPEN) {
      session.socket.send(bytes);
      session.sent += bytes.length;
      showStatus(session);
    }
  }

  function sendResize(session) {
    const message = new Uint8Array(5);
    const view = new DataView(message.buffer);
    message[0] = RESIZE;
    view.setUint16(1, Math.max(1, Math.min(1000, session.term.rows)));
    view.setUint16(3, Math.max(1, Math.min(1000, session.term.cols)));
    send(session, message);
  }

  function sendKeys(session, bytes) {
    if (session.over || session.phase !== 'connected') return;
    for (let at = 0; at < bytes.length; at += MAX_KEYS) {
      const part = bytes.subarray(at, at + MAX_KEYS);
      const message = new Uint8Array(1 + part.length);
      message[0] = KEYS;
      message.set(part, 1);
      send(session, message);
    }
    if (session.keyAt === null) session.keyAt = performance.now();
  }

  function stopCount(session) {
    if (session.countdown) {
      clearInterval(session.countdown);
      session.countdown = null;
    }
  }

  // The front console's controls: Leave ends it while it runs.
  function paintControls() {
    leaveButton.disabled = !front || front.over;
  }

  function ended(session, outcome, text) {
    if (session.over) return;
    session.over = true;
    stopCount(session);
    clearInterval(session.pinger);
    const name = outcome === null ? 'ended' : OUTCOMES[outcome] || 'ended';
    showConsoleState(session, 'ended', 'Session ended: ' + name + ': ' + text, name);
    if (!session.closed) {
      session.term.write('\r\n\x1b[1m[zvweb: ' + name + ': ' +
        text.replace(/[\x00-\x1f\x7f]/g, '?') + ']\x1b[0m\r\n');
    }
    paintControls();
  }

  function onState(session, phase, seconds, text) {
    session.phase = PHASES[phase] || 'reaching';
    stopCount(session);
    if (session.phase === 'asking' && seconds > 0) {
      const until = performance.now() + seconds * 1000;
      const tick = () => {
        const left = Math.max(0, Math.ceil((until - performance.now()) / 1000));
        showConsoleState(session, 'asking', text + '\u2026 ' + left + ' s left to answer');
      };
      tick();
      session.countdown = setInterval(tick, 250);
    } else {
      showConsoleState(session, session.phase, text);
    }
    if (session.phase === 'connected') {
      session.connection = 'connected to ' + session.node;
      if (session === front) {
        session.fit.fit();
        session.term.focus();
      }
      sendResize(session);
    }
    showStatus(session);
  }

  function onMessage(session, event) {
    const bytes = new Uint8Array(event.data);
    if (bytes.length === 0 || session.closed) return;
    session.received += bytes.length;
    const body = bytes.subarray(1);
    switch (bytes[0]) {
      case SCREEN:
        session.term.write(body);
        if (session.keyAt !== null) {
          session.echo = performance.now() - session.keyAt;
          session.keyAt = null;
          if (session === front) {
            // Each echo measured, for whoever watches the page from outside.
            statusLine.dataset.echoMs = session.echo.toFixed(3);
            statusLine.dataset.echoCount = String(Number(statusLine.dataset.echoCount || 0) + 1);
          }
        }
        break;
      case STATE:
        onState(session, body[0], body[1], decoder.decode(body.subarray(2)));
        break;
      case END:
        session.ended = true;
        ended(session, body[0], decoder.decode(body.subarray(1)));
        break;
      case PONG: {
        const sentAt = new DataView(body.buffer, body.byteOffset, 8).getFloat64(0);
        session.roundTrip = performance.now() - sentAt;
        break;
      }
    }
    showStatus(session);
  }

  function ping(session) {
    const message = new Uint8Array(9);
    message[0] = PING;
    new DataView(message.buffer).setFloat64(1, performance.now());
    send(session, message);
  }

  async function onClose(session, event) {
    if (session.over) return;
    session.connection = 'closed';
    let why = CLOSE_MEANING[event.code] || 'the connection to zvweb closed (' + event.code + ')';
    if (event.reason) why += ': ' + event.reason;
    if (!session.opened && !session.closed) {
      // A refused upgrade tells the page nothing: find out whether it was the token.
      const loggedIn = await loadSystems();
      why = loggedIn ? 'zvweb refused the console (see its log)' : 'zvweb refused the login token';
    }
    ended(session, null, why);
    showStatus(session);
  }

  // Brings a console to the front: its pane shown, its state on the lines.
  function bringToFront(session) {
    front = session;
    for (const each of consoles) {
      const shown = each === session;
      each.pane.hidden = !shown;
      each.tab.classList.toggle('front', shown);
      each.tab.setAttribute('aria-selected', String(shown));
    }
    paintState();
    showStatus(session);
    paintControls();
    if (!session) {
      delete terminals.dataset.size;
      delete terminals.dataset.console;
      return;
    }
    terminals.dataset.console = String(session.id);
    session.fit.fit();
    showSize(session);
    session.term.focus();
  }

  function showSize(session) {
    // The front terminal's size, for whoever looks at the page from outside.
    if (session === front) terminals.dataset.size = session.term.rows + 'x' + session.term.cols;
  }

  // Ends a console (if it still runs) and takes it off the page; the others go on.
  function closeConsole(session) {
    if (session.closed) return;
    session.closed = true;
    if (!session.over) {
      if (session.socket.readyState === WebSocket.OPEN && session.phase === 'connected') {
        send(session, new Uint8Array([LEAVE]));
      } else {
        session.socket.close(1000, 'the user closed the console');
      }
    }
    stopCount(session);
    clearInterval(session.pinger);
    const at = consoles.indexOf(session);
    consoles.splice(at, 1);
    session.term.dispose();
    session.pane.remove();
    session.tab.remove();
    if (session === front) bringToFront(consoles[Math.min(at, consoles.length - 1)] || null);
  }

  function openConsole(node) {
    const id = nextId++;
    const pane = document.createElement('div');
    pane.className = 'console';
    pane.dataset.console = String(id);
    pane.dataset.node = node;
    terminals.appendChild(pane);

    const tab = document.createElement('span');
    tab.className = 'tab';
    tab.dataset.console = String(id);
    tab.setAttribute('role', 'tab');
    const pick = document.createElement('button');
    pick.type = 'button';
    pick.className = 'tab-pick';
    pick.textContent = node;
    pick.title = 'Show the console for ' + node;
    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'tab-close';
    close.textContent = '\u00d7';
    close.title = 'Close the console for ' + node;
    tab.append(pick, close);
    consolesBar.appendChild(tab);

    const term = new Terminal({ cursorBlink: true, convertEol: false, scrollback: 5000 });
    const fit = new FitAddon.FitAddon();
    term.loadAddon(fit);

    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const socket = new WebSocket(scheme + '//' + location.host + '/console?node=' +
      encodeURIComponent(node) + '&token=' + encodeURIComponent(token));
    socket.binaryType = 'arraybuffer';
    const session = { id, socket, node, term, fit, pane, tab, phase: 'opening',
      connection: 'opening', sent: 0, received: 0, roundTrip: null, echo: null, keyAt: null,
      countdown: null, pinger: null, opened: false, over: false, ended: false, closed: false,
      view: null };
    consoles.push(session);
    showConsoleState(session, 'reaching', 'Opening a console for ' + node + '\u2026');

    // Opened while shown, so that xterm.js measures its cells.
    term.open(pane);
    bringToFront(session);

    pick.addEventListener('click', () => bringToFront(session));
    close.addEventListener('click', () => closeConsole(session));
    term.onData((data) => sendKeys(session, encoder.encode(data)));
    term.onBinary((data) => sendKeys(session,
      Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff)));
    term.onResize(() => {
      showSize(session);
      if (!session.over) sendResize(session);
    });
    socket.onopen = () => {
      if (session.closed) return;
      session.opened = true;
      session.connection = 'open';
      if (session === front) session.fit.fit();
      sendResize(session);  // the first message: the console's size
      ping(session);
      session.pinger = setInterval(() => ping(session), 2000);
      showStatus(session);
    };
    socket.onmessage = (event) => onMessage(session, event);
    socket.onclose = (event) => onClose(session, event);
  }

  function connect() {
    let node = nodeField.value.trim();
    if (systemsField.value && !node.includes('::')) node = systemsField.value + '::' + node;
    const problem = nodeProblem(node);
    if (problem) {
      // Said on the state line; the consoles already open go on, and the front
      // one's state comes back with its next change or when it is picked.
      const text = 'Not connected: ' + problem + '.';
      if (front) {
        stateLine.dataset.phase = 'ended';
        stateLine.dataset.outcome = 'bad input';
        stateLine.textContent = text;
      } else {
        showState('ended', text, 'bad input');
      }
      return;
    }
    openConsole(node);
  }

  $('reach').addEventListener('submit', (event) => { event.preventDefault(); connect(); });
  leaveButton.addEventListener('click', () => {
    const session = front;
    if (!session || session.over) return;
    if (session.phase === 'connected') {
      send(session, new Uint8Array([LEAVE]));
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
  let resizing = null;
  window.addEventListener('resize', () => {
    clearTimeout(resizing);
    resizing = setTimeout(() => { if (front) front.fit.fit(); }, 50);
  });
  systemsField.addEventListener('focus', loadSystems);

  loadSystems();
})();
