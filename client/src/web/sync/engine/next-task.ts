// Lets the event loop run (socket messages, timers, rendering) before the
// caller goes on: a message-channel hop in a page, which browsers do not
// clamp as they clamp nested timers; setImmediate or a timer elsewhere.
let channel: MessageChannel | null = null;
const waiting: (() => void)[] = [];

export function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof window !== 'undefined' && typeof MessageChannel !== 'undefined') {
      if (!channel) {
        channel = new MessageChannel();
        channel.port1.onmessage = () => waiting.shift()?.();
      }
      waiting.push(resolve);
      channel.port2.postMessage(null);
    } else if (typeof setImmediate === 'function') {
      setImmediate(resolve);
    } else {
      setTimeout(resolve, 0);
    }
  });
}

/** Milliseconds of a monotonic clock; work slices are measured in real time, whatever clock the engine runs on. */
export function monotonicNow(): number {
  return globalThis.performance?.now() ?? Date.now();
}
