import { Component, type ReactNode } from 'react';
import { Button } from './Button.tsx';

interface Props {
  children?: ReactNode;
  /** Loads "/" as a new page; replaceable for tests. */
  reloadHome?: () => void;
}

interface State {
  error: unknown;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    // A thrown null/undefined still has to show the page.
    return { error: error ?? new Error('') };
  }

  private backHome = () => {
    this.setState({ error: null });
    (this.props.reloadHome ?? (() => window.location.assign('/')))();
  };

  render() {
    if (this.state.error === null) return this.props.children;
    return (
      <div className="qv-error-page" role="alert">
        <h1>Something went wrong</h1>
        <p>{messageOf(this.state.error)}</p>
        <Button onClick={this.backHome}>Back to home</Button>
      </div>
    );
  }
}
