declare module "juce-framework-frontend" {
  export function getNativeFunction(name: string): (...args: unknown[]) => Promise<unknown>;
}
declare module "*.css";
