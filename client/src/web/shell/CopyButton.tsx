// A button that copies a text and reads "Copied" for a moment.
import { useEffect, useRef, useState } from 'react';
import { Button, type ButtonProps } from './Button.tsx';

export const COPIED_MS = 1500;

export interface CopyButtonProps extends Omit<ButtonProps, 'onClick' | 'children'> {
  /** The text, or a function that makes it at the click. */
  text: string | (() => string);
  label?: string;
}

/**
 * With a className the button is a plain one that the class styles; without,
 * it is the shell's Button. A refused or missing clipboard leaves the label
 * as it was, so "Copied" is never shown for nothing.
 */
export function CopyButton({ text, label = 'Copy', variant, size, ...rest }: CopyButtonProps) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(typeof text === 'function' ? text() : text);
    } catch {
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  const shown = copied ? 'Copied' : label;
  if (rest.className) {
    return <button type="button" {...rest} onClick={() => void copy()}>{shown}</button>;
  }
  return <Button variant={variant} size={size} {...rest} onClick={() => void copy()}>{shown}</Button>;
}
