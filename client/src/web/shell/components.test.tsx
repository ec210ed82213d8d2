// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { Button } from './Button.tsx';
import { ErrorBoundary } from './ErrorBoundary.tsx';
import { PlatformContext, usePlatform } from './PlatformContext.tsx';
import { ProductMark } from './ProductMark.tsx';

afterEach(cleanup);

function Thrower({ error }: { error: unknown }): never {
  throw error;
}

describe('ErrorBoundary', () => {
  test('shows the page with the message; "Back to home" clears the error and reloads "/"', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const reloadHome = vi.fn();
    render(
      <ErrorBoundary reloadHome={reloadHome}>
        <Thrower error={new Error('Workspace exploded')} />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('heading').textContent).toBe('Something went wrong');
    expect(screen.getByText('Workspace exploded')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Back to home' }));
    expect(reloadHome).toHaveBeenCalledTimes(1);
    vi.restoreAllMocks();
  });

  test('a thrown plain text is shown too', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <ErrorBoundary reloadHome={() => {}}>
        <Thrower error="path escapes workspace" />
      </ErrorBoundary>,
    );
    expect(screen.getByText('path escapes workspace')).toBeTruthy();
    vi.restoreAllMocks();
  });

  test('renders its children when nothing throws', () => {
    render(<ErrorBoundary>fine</ErrorBoundary>);
    expect(screen.getByText('fine')).toBeTruthy();
  });
});

describe('Button', () => {
  test('defaults: type button, primary, md', () => {
    render(<Button>Go</Button>);
    const button = screen.getByRole('button', { name: 'Go' }) as HTMLButtonElement;
    expect(button.type).toBe('button');
    expect(button.style.height).toBe('32px');
    expect(button.style.padding).toBe('0px 14px');
    expect(button.style.borderRadius).toBe('5px');
    expect(button.style.background).toContain('var(--qv-accent)');
    expect(button.style.whiteSpace).toBe('nowrap');
    expect(button.style.opacity).toBe('1');
  });

  test('secondary, small, disabled, submit, passes other properties through', () => {
    const onClick = vi.fn();
    render(
      <Button variant="secondary" size="sm" disabled type="submit" title="t" onClick={onClick}>
        Save
      </Button>,
    );
    const button = screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;
    expect(button.type).toBe('submit');
    expect(button.title).toBe('t');
    expect(button.style.height).toBe('28px');
    expect(button.style.borderColor).toBe('var(--qv-border)');
    expect(button.style.borderStyle).toBe('solid');
    expect(button.style.opacity).toBe('0.5');
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
  });
});

describe('ProductMark', () => {
  test.each([
    [undefined, 18],
    [20, 20],
  ])('size %s sets height and 0.9701 of it as width', (size, height) => {
    const { container } = render(<ProductMark size={size} />);
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('height')).toBe(String(height));
    expect(Number(svg.getAttribute('width'))).toBeCloseTo(height * 0.9701, 6);
    expect(svg.getAttribute('viewBox')).toBe('0 0 764.79 788.36');
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    expect(svg.querySelectorAll('g > path')).toHaveLength(2);
  });

  test('with a label it is an image with a title', () => {
    render(<ProductMark label="Quorvane" />);
    const img = screen.getByRole('img', { name: 'Quorvane' });
    expect(img.querySelector('title')?.textContent).toBe('Quorvane');
  });
});

describe('PlatformContext', () => {
  function Show() {
    return <span>{usePlatform()}</span>;
  }
  test('defaults to "web"; the provider sets "desktop"', () => {
    const { container } = render(
      <>
        <Show />
        <PlatformContext.Provider value="desktop">
          <Show />
        </PlatformContext.Provider>
      </>,
    );
    expect(container.textContent).toBe('webdesktop');
  });
});
