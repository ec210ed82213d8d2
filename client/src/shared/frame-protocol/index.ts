// The channel between an app frame's runtime and the shell's broker.
export * from './messages.ts';
export * from './frames.ts';
